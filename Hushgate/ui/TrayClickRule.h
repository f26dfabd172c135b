#pragma once

#include <QtGlobal>

#include <optional>

// What a click on the tray icon does to the window.
enum class TrayClickAction { open, raise, hide, ignore };

// The window is shown and active: hide it. Shown but under others (not active): bring it up. Not shown:
// open it, unless it is a popup that closed less than `reopenGuardMs` ago, which is the same click's
// press outside the popup; opening it again would make the icon impossible to close it with.
TrayClickAction trayClickAction(bool windowVisible, bool windowActive, bool usesPopup,
                                std::optional<qint64> millisecondsSinceHidden);

inline constexpr qint64 reopenGuardMs = 300;
