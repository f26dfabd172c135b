#pragma once

#include <QWidget>

#include <optional>

#include "BlockedDomainQuery.h"

class DNSProfileService;
class FadingLabel;
class HostsFileService;
class ModelContext;
class QLineEdit;
class SymbolButton;

// The form with which the user blocks one more domain: a text field, an add button, and one line under
// them for an error or for the short-lived success message.
class AddDomainView : public QWidget {
    Q_OBJECT
public:
    AddDomainView(ModelContext& context, HostsFileService& hostsService, DNSProfileService& dnsService,
                  QWidget* parent = nullptr);

    QString domainText() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool showSuccess() const { return showSuccess_; }
    // The add button and Return are enabled.
    bool isValidInput() const;

    QLineEdit* field() const { return field_; }
    SymbolButton* addButton() const { return addButton_; }

public slots:
    // Checks the typed domain now; a new one is added by a task queued on the main thread.
    void addDomain();

signals:
    void errorMessageChanged();
    void showSuccessChanged();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void describeField();
    void runAddTask(const QString& domain);
    void setErrorMessage(std::optional<QString> message);
    void setShowSuccess(bool shown);
    void updateAddButton();

    ModelContext& context_;
    HostsFileService& hostsService_;
    DNSProfileService& dnsService_;
    BlockedDomainQuery blockedDomains_;
    std::optional<QString> errorMessage_;
    bool showSuccess_ = false;

    QLineEdit* field_;
    SymbolButton* addButton_;
    FadingLabel* errorLine_;
    FadingLabel* successLine_;
};
