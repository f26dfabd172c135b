#include "ThemedLabel.h"

#include <QEvent>
#include <QGuiApplication>

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, Theme::Tint tint, QWidget* parent)
    : QLabel(text, parent), tint_(tint) {
    setFont(font);
    applyTint();
}

void ThemedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) applyTint();
    QLabel::changeEvent(event);
}

void ThemedLabel::applyTint() {
    QPalette own = palette();
    own.setColor(QPalette::WindowText, Theme::color(tint_, QGuiApplication::palette()));
    setPalette(own);
}
