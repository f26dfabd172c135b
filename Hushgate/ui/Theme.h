#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The window's type styles and colours, mapped from the platform's fonts and palette in this one place.
// The sizes follow a desktop scale whose body size is the platform's general font.
namespace Theme {

enum class Tint { Primary, Secondary, Tertiary, Green, Red, Blue, Orange };

// The type styles by name, so that a widget can take its font again when the platform's font changes.
enum class TextStyle { Headline, Caption, Caption2, Title3, MonospacedCaption };

QFont font(TextStyle style);

QFont headline();
QFont caption();
QFont caption2();
QFont title3();
QFont monospacedCaption();

QColor color(Tint tint, const QPalette& palette);
QColor separatorColor(const QPalette& palette);

// Edge in pixels of a symbol drawn in line with text of the given font.
int symbolSize(const QFont& font);
int symbolSize(TextStyle style);

}  // namespace Theme
