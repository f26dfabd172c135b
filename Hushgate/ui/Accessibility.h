#pragma once

#include <QAccessible>

#include <functional>

// The window's own messages to assistive technology go through here, so that tests can see them: Qt
// drops every accessibility event while no screen reader is connected, which is always so offscreen.
namespace Accessibility {

using Sink = std::function<void(QAccessibleEvent& event)>;

// Tells assistive technology about `object` (by default through QAccessible::updateAccessibility).
void notify(QObject* object, QAccessible::Event kind);
// Replaces where notify() sends; an empty sink restores the default.
void setSink(Sink sink);

}  // namespace Accessibility
