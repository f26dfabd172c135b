// Renders an SVG drawing into square PNG files for an icon theme:
//   hushgate-render-icon DRAWING.svg THEME_FOLDER SIZE...
// writes THEME_FOLDER/<SIZE>x<SIZE>/apps/<drawing's base name>.png for each size.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // A drawing, a folder and at least one size are needed. Usage errors exit with 2, and read and
    // write failures exit with 1.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: hushgate-render-icon DRAWING.svg THEME_FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer drawing(arguments[1]);
    if (!drawing.isValid()) {
        std::fprintf(stderr, "hushgate-render-icon: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    // completeBaseName keeps everything before the last dot, so "app.icon.svg" yields
    // "app.icon.png".
    const QString name = QFileInfo(arguments[1]).completeBaseName() + QStringLiteral(".png");
    for (qsizetype i = 3; i < arguments.size(); ++i) {
        bool ok = false;
        const int size = arguments[i].toInt(&ok);
        // A bad size stops the run at once, and images already written for earlier sizes stay on
        // disk.
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "hushgate-render-icon: bad size %s\n", qPrintable(arguments[i]));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // Starting transparent keeps whatever the drawing leaves unpainted clear in the PNG.
        image.fill(Qt::transparent);
        {
            // The painter lives in its own block so it has finished with the image before the
            // image is saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.render(&painter, QRectF(0, 0, size, size));
        }
        // For example, folder "icons" and size 48 give "icons/48x48/apps".
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(arguments[2]).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QLatin1Char('/') + name)) {
            std::fprintf(stderr, "hushgate-render-icon: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
