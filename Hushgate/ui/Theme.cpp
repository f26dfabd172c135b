/*
 * Derives the window's fonts from the application's general font and its colours from a palette.
 * Each type style is the general font scaled by its ratio to a 13-point body and rounded to half
 * points. Symbol sizes follow the resulting font's pixel size. Colours either fade the palette's
 * window-text colour or pick a fixed accent, chosen by whether the window background is dark.
 */
#include "Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace Theme {
namespace {

// The scale's body size is 13 points; the other styles keep their ratio to it.
constexpr qreal kBody = 13.0;

QFont scaled(const QFont& base, qreal size) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so 10 points is used as the base instead.
    const qreal points = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    // Half-point steps keep hinting crisp; 7 points is the floor for legible text.
    font.setPointSizeF(std::max(7.0, std::round(points * size / kBody * 2.0) / 2.0));
    return font;
}

QFont body() {
    return QGuiApplication::font();
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor withAlpha(QColor color, qreal alpha) {
    // Multiplies rather than replaces, so a text colour that is already half transparent ends at
    // about 0.275 for Secondary.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

}  // namespace

QFont headline() {
    QFont font = scaled(body(), 13.0);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont caption() {
    return scaled(body(), 11.0);
}

QFont caption2() {
    QFont font = scaled(body(), 10.5);
    font.setWeight(QFont::Medium);
    return font;
}

QFont title3() {
    return scaled(body(), 15.0);
}

QFont monospacedCaption() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(caption().pointSizeF());
    return font;
}

QFont font(TextStyle style) {
    switch (style) {
        case TextStyle::Headline:
            return headline();
        case TextStyle::Caption:
            return caption();
        case TextStyle::Caption2:
            return caption2();
        case TextStyle::Title3:
            return title3();
        case TextStyle::MonospacedCaption:
            return monospacedCaption();
    }
    // Reached only with a value outside the enumeration, since every enumerator returns above.
    return caption();
}

QColor color(Tint tint, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const bool dark = isDark(palette);
    switch (tint) {
        case Tint::Primary:
            return text;
        case Tint::Secondary:
            return withAlpha(text, 0.55);
        case Tint::Tertiary:
            return withAlpha(text, 0.32);
        case Tint::Green:
            return dark ? QColor(50, 215, 75) : QColor(36, 168, 64);
        case Tint::Red:
            return dark ? QColor(255, 69, 58) : QColor(230, 45, 35);
        case Tint::Blue:
            return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
        case Tint::Orange:
            return dark ? QColor(255, 159, 10) : QColor(201, 102, 0);
    }
    return text;
}

QColor separatorColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.14);
}

int symbolSize(const QFont& font) {
    // Example: a font that resolves to 13 pixels gives round(16.25) = 16.
    return static_cast<int>(std::lround(QFontInfo(font).pixelSize() * 1.25));
}

int symbolSize(TextStyle style) {
    return symbolSize(font(style));
}

}  // namespace Theme
