/*
 * Sizes and paints each blocked-domain row. layout() turns the row rectangle and the model's
 * DomainRole and IsPreloadedRole data into icon, text and badge rectangles. paint() and
 * helpEvent() both draw on layout(). sizeHint() adds the gap between rows. updateMetrics() caches
 * the fonts, the icon edge and both row heights, so it runs in the constructor and must run again
 * whenever the theme fonts change.
 */
#include "BlockedDomainDelegate.h"

#include "BlockedDomainQuery.h"
#include "SymbolImage.h"
#include "Theme.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPen>
#include <QToolTip>

#include <algorithm>

namespace {

// All in pixels: the side insets frame the row horizontally, the vertical ones pad it above and
// below, and the badge paddings surround the badge text.
constexpr int kSideInset = 16;
constexpr int kVerticalInset = 3;
constexpr int kItemSpacing = 8;
constexpr int kBadgeHorizontalPadding = 6;
constexpr int kBadgeVerticalPadding = 2;

const QString& badgeText() {
    static const QString text = QStringLiteral("Built-in");
    return text;
}

}  // namespace

BlockedDomainDelegate::BlockedDomainDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    updateMetrics();
}

void BlockedDomainDelegate::updateMetrics() {
    domainFont_ = Theme::monospacedCaption();
    badgeFont_ = Theme::caption2();
    iconEdge_ = Theme::symbolSize(Theme::caption());
    // A row is as tall as the taller of the icon and the domain font (and of the padded badge for
    // preloaded rows), plus both insets. For example, icon 13, domain font 14 and badge font 12
    // give plain rows of 14+6=20 and badge rows of max(14,12+4)+6=22.
    const int plain = std::max(iconEdge_, QFontMetrics(domainFont_).height());
    const int badge = QFontMetrics(badgeFont_).height() + 2 * kBadgeVerticalPadding;
    plainRowHeight_ = plain + 2 * kVerticalInset;
    badgeRowHeight_ = std::max(plain, badge) + 2 * kVerticalInset;
}

int BlockedDomainDelegate::rowHeight(const QModelIndex& index) const {
    return index.data(BlockedDomainQuery::IsPreloadedRole).toBool() ? badgeRowHeight_ : plainRowHeight_;
}

BlockedDomainDelegate::Layout BlockedDomainDelegate::layout(const QRect& row,
                                                            const QModelIndex& index) const {
    Layout result;
    // Uses rowHeight() rather than row.height(), because the option's rectangle also holds the gap
    // that sizeHint() adds under every row but the last.
    const QRect content = QRect(row.left(), row.top(), row.width(), rowHeight(index))
                              .adjusted(kSideInset, kVerticalInset, -kSideInset, -kVerticalInset);
    result.icon = QRect(content.left(), content.center().y() - iconEdge_ / 2 + 1, iconEdge_, iconEdge_);
    int textRight = content.right();
    if (index.data(BlockedDomainQuery::IsPreloadedRole).toBool()) {
        const QFontMetrics metrics(badgeFont_);
        const QSize size(metrics.horizontalAdvance(badgeText()) + 2 * kBadgeHorizontalPadding,
                         metrics.height() + 2 * kBadgeVerticalPadding);
        // The badge is right-aligned and vertically centred; QRect's right() is inclusive, hence
        // the +1 and -1 at the edges. For example, content right 283 and badge width 52 give badge
        // left 232, and the text then ends at 232-8-1=223.
        result.badge = QRect(
            QPoint(content.right() + 1 - size.width(), content.center().y() - size.height() / 2 + 1), size);
        textRight = result.badge.left() - kItemSpacing - 1;
    }
    const int textLeft = result.icon.right() + 1 + kItemSpacing;
    // max() keeps the text rectangle from inverting when the badge leaves no room; the domain is
    // then elided to almost nothing.
    result.text =
        QRect(QPoint(textLeft, content.top()), QPoint(std::max(textLeft, textRight), content.bottom()));
    const QString domain = index.data(BlockedDomainQuery::DomainRole).toString();
    result.elidedDomain = QFontMetrics(domainFont_).elidedText(domain, Qt::ElideRight, result.text.width());
    return result;
}

void BlockedDomainDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const Layout parts = layout(option.rect, index);
    const QPalette& palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The symbol pixmap is requested at the device's pixel ratio, or at 1.0 when the painter has
    // no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(parts.icon.topLeft(),
                        SymbolImage::pixmap(QStringLiteral("xmark.shield.fill"), iconEdge_,
                                            Theme::color(Theme::Tint::Red, palette), ratio));

    painter->setFont(domainFont_);
    painter->setPen(Theme::color(Theme::Tint::Primary, palette));
    painter->drawText(parts.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.elidedDomain);

    if (!parts.badge.isEmpty()) {
        QColor fill = Theme::color(Theme::Tint::Secondary, palette);
        // The capsule fill is the secondary tint at a tenth of its own alpha.
        fill.setAlphaF(fill.alphaF() * 0.1);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        const QRectF capsule = QRectF(parts.badge);
        // A corner radius of half the height turns the rectangle into a capsule.
        painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter->setFont(badgeFont_);
        painter->setPen(Theme::color(Theme::Tint::Secondary, palette));
        painter->drawText(parts.badge, Qt::AlignCenter, badgeText());
    }
    if (option.state & QStyle::State_HasFocus) {
        // The row the keyboard is on, as the list has no selection to show it.
        QColor ring = palette.color(QPalette::Highlight);
        painter->setPen(QPen(ring, 1.5));
        painter->setBrush(Qt::NoBrush);
        // The ring spans the row without its gap. It is inset half a side inset horizontally and
        // 0.75 vertically, so the 1.5-pixel pen stays inside the row.
        const QRectF row =
            QRectF(option.rect.left(), option.rect.top(), option.rect.width(), rowHeight(index))
                .adjusted(kSideInset / 2.0, 0.75, -kSideInset / 2.0, -0.75);
        painter->drawRoundedRect(row, 4, 4);
    }
    painter->restore();
}

QSize BlockedDomainDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Every row but the last reserves rowSpacing below it, so n rows take their heights plus n-1
    // gaps.
    const bool last = index.row() == index.model()->rowCount(index.parent()) - 1;
    return {option.rect.width(), rowHeight(index) + (last ? 0 : rowSpacing)};
}

bool BlockedDomainDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    // A name cut short can still be read in full.
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const QString domain = index.data(BlockedDomainQuery::DomainRole).toString();
        // The tooltip appears only when the painted text differs from the full domain; otherwise
        // the base class handles the event.
        if (layout(option.rect, index).elidedDomain != domain) {
            QToolTip::showText(event->globalPos(), domain, view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
