/*
 * Lays out the window's header: a shield on the left, then a column of title, subtitle,
 * safe-search row and an initially hidden warning line. setProtectionState picks between two looks
 * by whether protectionWarning returns text. Without one it shows a green shield and "Protected"
 * with the subtitle; with one it shows an orange shield and "Not fully protected", with the
 * warning in place of the subtitle. Screen readers are notified only when a new warning text
 * appears.
 */
#include "StatusHeaderView.h"

#include "Accessibility.h"
#include "SymbolView.h"
#include "Theme.h"
#include "ThemedLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
const QString kProtected = QStringLiteral("Protected");
const QString kAttention = QStringLiteral("Not fully protected");
}  // namespace

StatusHeaderView::StatusHeaderView(QWidget* parent)
    : QWidget(parent),
      shield_(new SymbolView(QStringLiteral("staroflife.shield.fill"), 32, Theme::Tint::Green, this)),
      title_(new ThemedLabel(kProtected, Theme::TextStyle::Headline, Theme::Tint::Green, this)),
      subtitle_(new ThemedLabel(QStringLiteral("All adult sites are blocked"), Theme::TextStyle::Caption,
                                Theme::Tint::Secondary, this)),
      warningLine_(new ThemedLabel(QString(), Theme::TextStyle::Caption, Theme::Tint::Orange, this)) {
    auto* row = new QHBoxLayout(this);
    // These 16-pixel side insets line up with the quit row's insets in the content view.
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    // AlignTop keeps the shield level with the title when the texts wrap onto several lines.
    row->addWidget(shield_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_->setWordWrap(true);
    texts->addWidget(title_);
    // Large fonts would push these past the window's fixed width: they wrap instead.
    subtitle_->setWordWrap(true);
    texts->addWidget(subtitle_);

    auto* safeSearch = new QHBoxLayout;
    safeSearch->setSpacing(2);
    safeSearch->addWidget(new SymbolView(QStringLiteral("lock.shield"), Theme::TextStyle::Caption,
                                         Theme::Tint::Secondary, this),
                          0, Qt::AlignVCenter);
    auto* safeSearchText = new ThemedLabel(QStringLiteral("SafeSearch Enabled"), Theme::TextStyle::Caption,
                                           Theme::Tint::Secondary, this);
    safeSearchText->setWordWrap(true);
    // Stretch 1 gives the text the rest of the row, so it wraps there instead of widening the row.
    safeSearch->addWidget(safeSearchText, 1, Qt::AlignVCenter);
    texts->addLayout(safeSearch);

    warningLine_->setObjectName(QStringLiteral("protectionWarning"));
    warningLine_->setWordWrap(true);
    // The line stays hidden until setProtectionState finds a warning, so the default look is the
    // protected one.
    warningLine_->hide();
    texts->addWidget(warningLine_);

    row->addLayout(texts, 1);
}

void StatusHeaderView::setProtectionState(const ProtectionState& state) {
    const std::optional<QString> warning = protectionWarning(state);
    // A hidden line counts as having no text, so a warning that reappears with its old text is
    // announced again.
    const QString before = warningLine_->isHidden() ? QString() : warningLine_->text();
    title_->setText(warning ? kAttention : kProtected);
    title_->setTint(warning ? Theme::Tint::Orange : Theme::Tint::Green);
    shield_->setName(warning ? QStringLiteral("exclamationmark.shield.fill")
                             : QStringLiteral("staroflife.shield.fill"));
    shield_->setTint(warning ? Theme::Tint::Orange : Theme::Tint::Green);
    // "All adult sites are blocked" is not true while the warning stands.
    subtitle_->setVisible(!warning);
    warningLine_->setText(warning.value_or(QString()));
    warningLine_->setVisible(warning.has_value());
    // Only a changed warning is announced: setting the same warning twice stays quiet, and
    // clearing it announces nothing.
    if (warning && *warning != before) Accessibility::notify(warningLine_, QAccessible::NameChanged);
}
