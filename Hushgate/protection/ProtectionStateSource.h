#pragma once

#include "ProtectionState.h"

#include <QObject>

// Where the tray learns whether protection is in force. refresh() returns at once; the answer comes
// later through stateChanged, on the thread the source lives in.
class ProtectionStateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const ProtectionState& state() const = 0;

public slots:
    // Asks again now (a refresh already under way is not started twice).
    virtual void refresh() = 0;

signals:
    // The state differs from the one before.
    void stateChanged(const ProtectionState& state);
};
