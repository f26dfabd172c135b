#pragma once

#include <QWidget>

#include "BlockedDomainQuery.h"

class AddDomainView;
class BlockedListView;
class DNSProfileService;
class HostsFileService;
class ModelContext;
class StatusHeaderView;
class SymbolButton;

// The window's content, 340 pixels wide: status header, add-domain form, the blocked domains newest
// first, and the quit button.
class MenuBarContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 340;

    MenuBarContentView(ModelContext& context, HostsFileService& hostsService, DNSProfileService& dnsService,
                       QWidget* parent = nullptr);

    BlockedDomainQuery& blockedDomains() { return blockedDomains_; }
    StatusHeaderView* statusHeader() const { return statusHeader_; }
    AddDomainView* addDomainView() const { return addDomainView_; }
    BlockedListView* blockedListView() const { return blockedListView_; }
    SymbolButton* quitButton() const { return quitButton_; }

    // Gives the window the height of its content at the fixed width.
    void fitToContent();

signals:
    void quitRequested();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    BlockedDomainQuery blockedDomains_;
    StatusHeaderView* statusHeader_;
    AddDomainView* addDomainView_;
    BlockedListView* blockedListView_;
    SymbolButton* quitButton_;
};
