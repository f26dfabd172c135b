#include "SymbolView.h"

#include "SymbolImage.h"

#include <QPainter>

SymbolView::SymbolView(QString name, int edge, Theme::Tint tint, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), edge_(edge), tint_(tint) {
    setFixedSize(edge_, edge_);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0, SymbolImage::pixmap(name_, edge_, Theme::color(tint_, palette()), devicePixelRatioF()));
}
