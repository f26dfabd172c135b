/*
 * Builds the tray icon from one symbol, tinted light or dark for the panel's guessed colour or
 * orange for a warning. It renders the symbol at six fixed sizes into one QIcon.
 */
#include "TrayIconArt.h"

#include "SymbolImage.h"
#include "Theme.h"

namespace TrayIconArt {

bool panelIsDark(const QString& currentDesktop, const QPalette& palette) {
    // The desktop string is split on colons; any entry equal to GNOME, ignoring case, answers dark
    // before the palette is consulted.
    for (const QString& desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return true;
    }
    return palette.color(QPalette::Window).lightness() < 128;
}

QIcon icon(bool darkPanel, bool warning) {
    QPalette panel;
    // Theme::color reads only the window colour here, to choose the light or dark orange.
    panel.setColor(QPalette::Window, darkPanel ? Qt::black : Qt::white);
    const QColor color = warning ? Theme::color(Theme::Tint::Orange, panel)
                                 : (darkPanel ? QColor(242, 242, 242) : QColor(46, 46, 46));
    const QString name =
        warning ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("staroflife.shield.fill");
    QIcon result;
    for (const int edge : {16, 22, 24, 32, 48, 64}) {
        result.addPixmap(SymbolImage::pixmap(name, edge, color, 1.0));
    }
    return result;
}

QIcon applicationIcon() {
    return QIcon::fromTheme(QStringLiteral("com.tarnwick.hushgate"),
                            QIcon(QStringLiteral(":/icons/com.tarnwick.hushgate.svg")));
}

}  // namespace TrayIconArt
