#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The window's symbols ("staroflife.shield.fill", "lock.shield", "plus.circle.fill", "xmark.shield.fill",
// "power"): one-colour SVG drawings compiled in as resources, tinted when they are painted.
namespace SymbolImage {

// The symbol `name` in a square of `edge` device-independent pixels, in `color` (its alpha included).
// An unknown name gives an empty, transparent pixmap of that size.
QPixmap pixmap(const QString& name, int edge, const QColor& color, qreal devicePixelRatio);

}  // namespace SymbolImage
