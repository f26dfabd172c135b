/*
 * Turns a named SVG resource into a square, one-colour pixmap. The drawing is rendered at
 * device-pixel size into a transparent image, then every covered pixel is repainted in the
 * caller's colour. Renderers are kept per name for the program's life. Finished pixmaps go into
 * QPixmapCache under a key of name, pixel edge and colour, so repeated paints skip rendering.
 */
#include "SymbolImage.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace SymbolImage {
namespace {

// Parsed once per name; only the main thread paints.
QSvgRenderer& renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto& slot = renderers[name];
    if (!slot) slot = std::make_shared<QSvgRenderer>(QStringLiteral(":/icons/%1.svg").arg(name));
    return *slot;
}

}  // namespace

QPixmap pixmap(const QString& name, int edge, const QColor& color, qreal devicePixelRatio) {
    // Device pixels, rounded and at least 1: edge 16 at ratio 1.5 gives 24, and edge 0 still gives
    // a 1×1 image.
    const int pixels = std::max(1, static_cast<int>(std::lround(edge * devicePixelRatio)));
    const QString key =
        QStringLiteral("hushgate-symbol:%1:%2:%3").arg(name).arg(pixels).arg(color.rgba(), 8, 16);
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer& svg = renderer(name);
        if (svg.isValid()) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter, QRectF(0, 0, pixels, pixels));
            // Keep the drawing's coverage, take the colour from the caller.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), color);
        }
        result = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, result);
    }
    // The key holds pixels, not the ratio, so edge 16 at ratio 2 and edge 32 at ratio 1 share one
    // image; each returned copy gets its own ratio.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

}  // namespace SymbolImage
