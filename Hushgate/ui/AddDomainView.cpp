#include "AddDomainView.h"

#include "AddDomainRules.h"
#include "BuiltInBlocklist.h"
#include "DNSProfileService.h"
#include "DomainText.h"
#include "FadingLabel.h"
#include "HostsFileService.h"
#include "ModelContext.h"
#include "SymbolButton.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kSuccessMilliseconds = 500;
}  // namespace

AddDomainView::AddDomainView(ModelContext& context, HostsFileService& hostsService,
                             DNSProfileService& dnsService, QWidget* parent)
    : QWidget(parent),
      context_(context),
      hostsService_(hostsService),
      dnsService_(dnsService),
      blockedDomains_(context),
      field_(new QLineEdit(this)),
      addButton_(new SymbolButton(QStringLiteral("plus.circle.fill"), Theme::TextStyle::Title3,
                                  Theme::Tint::Secondary, SymbolButton::Style::Plain, this)),
      errorLine_(new FadingLabel(Theme::TextStyle::Caption, Theme::Tint::Red, this)),
      successLine_(new FadingLabel(Theme::TextStyle::Caption, Theme::Tint::Green, this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 10, 16, 10);
    stack->setSpacing(8);

    auto* inputRow = new QHBoxLayout;
    field_->setPlaceholderText(QStringLiteral("Add domain to block..."));
    field_->setClearButtonEnabled(false);
    field_->setAccessibleName(QStringLiteral("Domain to block"));
    inputRow->addWidget(field_);
    inputRow->addWidget(addButton_);
    addButton_->setAccessibleName(QStringLiteral("Add domain"));
    stack->addLayout(inputRow);

    for (FadingLabel* line : {errorLine_, successLine_}) {
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        stack->addWidget(line);
    }
    errorLine_->setObjectName(QStringLiteral("errorLine"));
    successLine_->setObjectName(QStringLiteral("successLine"));
    successLine_->setText(QStringLiteral("Domain blocked successfully!"));

    connect(field_, &QLineEdit::textChanged, this, &AddDomainView::updateAddButton);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (isValidInput()) addDomain();
    });
    connect(addButton_, &SymbolButton::clicked, this, &AddDomainView::addDomain);
    updateAddButton();
}

QString AddDomainView::domainText() const {
    return field_->text();
}

bool AddDomainView::isValidInput() const {
    return ::isValidInput(field_->text());
}

void AddDomainView::addDomain() {
    const QString domain = normalizeDomain(field_->text());
    if (domain.isEmpty()) return;
    setErrorMessage(std::nullopt);
    if (auto rejection = rejectionMessage(domain, blockedDomains_.records(), builtInBlocklistSet())) {
        setErrorMessage(std::move(rejection));
        return;
    }
    // The effects run after the current user event has been handled.
    QMetaObject::invokeMethod(
        this, [this, domain] { runAddTask(domain); }, Qt::QueuedConnection);
}

void AddDomainView::runAddTask(const QString& domain) {
    dnsService_.appendToBlocklist(domain);
    context_.insert(BlockedDomain::create(domain, false));
    if (const std::optional<QString> saveError = context_.save()) {
        // The user must not be told it was saved. The unsaved record is dropped, so adding the text
        // again is a fresh attempt rather than "already blocked" (the blocklist file keeps its line).
        context_.rollback();
        setErrorMessage(QStringLiteral("Failed to save domain: ") + *saveError);
        return;
    }
    if (std::optional<QString> hostsError = hostsService_.lastError()) {
        setErrorMessage(std::move(hostsError));
        return;
    }
    setShowSuccess(true);
    field_->clear();
    // Never cancelled: each add hides the line when its own half second is over.
    QTimer::singleShot(kSuccessMilliseconds, Qt::PreciseTimer, this, [this] { setShowSuccess(false); });
}

void AddDomainView::hideEvent(QHideEvent* event) {
    // A window opened later starts without the last visit's messages; the typed text stays.
    if (!event->spontaneous()) {
        setErrorMessage(std::nullopt);
        setShowSuccess(false);
        errorLine_->clear();
        successLine_->clear();
    }
    QWidget::hideEvent(event);
}

void AddDomainView::setErrorMessage(std::optional<QString> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    if (errorMessage_) {
        errorLine_->present(*errorMessage_);
    } else {
        errorLine_->dismiss();
    }
    describeField();
    emit errorMessageChanged();
}

void AddDomainView::setShowSuccess(bool shown) {
    if (shown == showSuccess_) return;
    showSuccess_ = shown;
    if (shown) {
        successLine_->present(successLine_->text());
    } else {
        successLine_->dismiss();
    }
    describeField();
    emit showSuccessChanged();
}

void AddDomainView::describeField() {
    // The field usually keeps the focus after an add: a screen reader reads its description when it
    // changes, and again whenever the user comes back to the field.
    QString description;
    if (errorMessage_) {
        description = *errorMessage_;
    } else if (showSuccess_) {
        description = successLine_->text();
    }
    field_->setAccessibleDescription(description);
}

void AddDomainView::updateAddButton() {
    const bool valid = isValidInput();
    addButton_->setEnabled(valid);
    addButton_->setTint(valid ? Theme::Tint::Blue : Theme::Tint::Secondary);
}
