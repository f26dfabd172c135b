#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Top-left corner for a window of `size` hanging from `anchor` (the tray icon's screen rectangle): centred
// under it, or above it when the panel sits at the bottom of the screen, and always inside `available`.
QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& available);
