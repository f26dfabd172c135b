/*
 * Sends accessibility events to the sink set by setSink() or, when none is set, to Qt, but only
 * while assistive technology is active.
 */
#include "Accessibility.h"

namespace Accessibility {
namespace {

Sink& sink() {
    static Sink current;
    return current;
}

}  // namespace

void notify(QObject* object, QAccessible::Event kind) {
    QAccessibleEvent event(object, kind);
    if (sink()) {
        sink()(event);
    } else if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
    }
}

void setSink(Sink replacement) {
    sink() = std::move(replacement);
}

}  // namespace Accessibility
