/*
 * A pure function from the window's state, and the time since it was hidden, to one tray-click
 * action.
 */
#include "TrayClickRule.h"

TrayClickAction trayClickAction(bool windowVisible, bool windowActive, bool usesPopup,
                                std::optional<qint64> millisecondsSinceHidden) {
    if (windowVisible) return windowActive ? TrayClickAction::hide : TrayClickAction::raise;
    // With no recorded hide time, a hidden popup always opens.
    if (usesPopup && millisecondsSinceHidden && *millisecondsSinceHidden < reopenGuardMs) {
        return TrayClickAction::ignore;
    }
    return TrayClickAction::open;
}
