#pragma once

#include <QIcon>
#include <QPalette>
#include <QString>

// The tray icon's pictures and the guess at the panel's colour they are drawn for.
namespace TrayIconArt {

// Qt 6.4 cannot ask the panel for its colour. GNOME Shell's top bar is dark in its light and dark styles
// alike; elsewhere the panel follows the desktop's colour scheme, which Qt gives as the palette.
bool panelIsDark(const QString& currentDesktop, const QPalette& palette);

// One-colour shield for the panel: light on a dark panel, dark on a light one. The warning variant is an
// orange shield with an exclamation mark.
QIcon icon(bool darkPanel, bool warning);

// The application's own shield, from the icon theme when installed, else the compiled-in drawing.
QIcon applicationIcon();

}  // namespace TrayIconArt
