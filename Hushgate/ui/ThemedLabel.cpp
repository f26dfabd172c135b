/*
 * A label whose font comes from a named text style and whose text colour comes from a tint. It
 * re-applies the font on the notifier's font-change signal and the colour on an application
 * palette change, and it overrides only the window-text role of its own palette.
 */
#include "ThemedLabel.h"

#include "FontChangeNotifier.h"

#include <QEvent>
#include <QGuiApplication>

ThemedLabel::ThemedLabel(const QString& text, Theme::TextStyle style, Theme::Tint tint, QWidget* parent)
    : QLabel(text, parent), style_(style), tint_(tint) {
    setFont(Theme::font(style_));
    applyTint();
    connect(&FontChangeNotifier::instance(), &FontChangeNotifier::fontChanged, this,
            [this] { setFont(Theme::font(style_)); });
}

void ThemedLabel::setTint(Theme::Tint tint) {
    if (tint == tint_) return;
    tint_ = tint;
    applyTint();
}

bool ThemedLabel::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ApplicationPaletteChange:
            applyTint();
            break;
        default:
            break;
    }
    return QLabel::event(event);
}

void ThemedLabel::applyTint() {
    QPalette own = palette();
    own.setColor(QPalette::WindowText, Theme::color(tint_, QGuiApplication::palette()));
    setPalette(own);
}
