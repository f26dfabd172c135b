/*
 * A widget that paints one symbol in a fixed square and asks SymbolImage for the pixmap on every
 * paint, in the colour that Theme derives from the widget's current palette. The name and tint
 * setters schedule a repaint only when the value actually changes.
 */
#include "SymbolView.h"

#include "FontChangeNotifier.h"
#include "SymbolImage.h"

#include <QPainter>

SymbolView::SymbolView(QString name, int edge, Theme::Tint tint, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), edge_(edge), tint_(tint) {
    setFixedSize(edge_, edge_);
}

SymbolView::SymbolView(QString name, Theme::TextStyle sizedLike, Theme::Tint tint, QWidget* parent)
    : SymbolView(std::move(name), Theme::symbolSize(sizedLike), tint, parent) {
    // Re-derives the edge from the text style on each font change, so the symbol keeps pace with
    // resized text.
    connect(&FontChangeNotifier::instance(), &FontChangeNotifier::fontChanged, this, [this, sizedLike] {
        edge_ = Theme::symbolSize(sizedLike);
        setFixedSize(edge_, edge_);
        update();
    });
}

void SymbolView::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
}

void SymbolView::setTint(Theme::Tint tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0, SymbolImage::pixmap(name_, edge_, Theme::color(tint_, palette()), devicePixelRatioF()));
}
