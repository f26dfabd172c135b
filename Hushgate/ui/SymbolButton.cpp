/*
 * Paints a single tinted symbol centred in a fixed-size square button. The symbol's edge comes
 * from the text style it is sized like. It is recomputed when FontChangeNotifier reports a font
 * change, which in turn changes sizeHint. Hover is tracked from enter and leave events, and only
 * the flat style draws a highlight from it.
 */
#include "SymbolButton.h"

#include "FontChangeNotifier.h"
#include "SymbolImage.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

SymbolButton::SymbolButton(QString name, Theme::TextStyle sizedLike, Theme::Tint tint, Style style,
                           QWidget* parent)
    : QAbstractButton(parent),
      name_(std::move(name)),
      sizedLike_(sizedLike),
      edge_(Theme::symbolSize(sizedLike)),
      tint_(tint),
      style_(style) {
    // With tab focus only, clicking does not move focus onto the button.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&FontChangeNotifier::instance(), &FontChangeNotifier::fontChanged, this, [this] {
        edge_ = Theme::symbolSize(sizedLike_);
        // updateGeometry makes the layout ask sizeHint again for the new edge.
        updateGeometry();
        update();
    });
}

void SymbolButton::setTint(Theme::Tint tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

QSize SymbolButton::sizeHint() const {
    const int inset = style_ == Style::Flat ? flatInset : 1;
    // For example, a 16-pixel symbol gives 26×26 when flat (5 on each side) and 18×18 when plain.
    return {edge_ + 2 * inset, edge_ + 2 * inset};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (style_ == Style::Flat && isEnabled() && (hovered_ || isDown())) {
        QColor fill = palette().color(QPalette::WindowText);
        // Pressing doubles the hover highlight's opacity.
        fill.setAlphaF(isDown() ? 0.16 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    QColor color = Theme::color(tint_, palette());
    // The symbol is dimmed while pressed in both styles.
    if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
    // With integer division, an odd leftover pixel falls to the right and below the symbol.
    const QPoint origin((width() - edge_) / 2, (height() - edge_) / 2);
    painter.drawPixmap(origin, SymbolImage::pixmap(name_, edge_, color, devicePixelRatioF()));
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void SymbolButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SymbolButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}
