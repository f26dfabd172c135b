/*
 * Computes a popup's corner: horizontally centred on the anchor, below it by default, and then
 * clamped into the available area.
 */
#include "PopupPlacement.h"

#include <algorithm>

QPoint popupPosition(const QRect& anchor, const QSize& size, const QRect& available) {
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1;
    // Flips above only when below overflows and above fits. Example: anchor 1050–1079, height 400,
    // area ending at 1079 gives y 650.
    if (y + size.height() > available.bottom() + 1 && anchor.top() - size.height() >= available.top()) {
        y = anchor.top() - size.height();
    }
    // A window larger than the screen keeps its top-left corner visible.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    return {x, y};
}
