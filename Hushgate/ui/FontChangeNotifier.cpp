#include "FontChangeNotifier.h"

#include <QCoreApplication>
#include <QEvent>

FontChangeNotifier& FontChangeNotifier::instance() {
    // Main thread only, like the widgets that listen; lives as long as the application object.
    static FontChangeNotifier* notifier = new FontChangeNotifier;
    return *notifier;
}

FontChangeNotifier::FontChangeNotifier() : QObject(QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FontChangeNotifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationFontChange) {
        emit fontChanged();
    }
    return QObject::eventFilter(watched, event);
}
