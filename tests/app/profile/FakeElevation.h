#pragma once

#include <QString>
#include <QStringList>

// The test stand-in for pkexec (fake-elevation/pkexec), which runs the development build's helper with
// the fake systemctl of fake-elevation/bin.
namespace FakeElevation {
// Points the seams (HUSHGATE_ELEVATE, HUSHGATE_ADMIN_HELPER, HUSHGATE_SYSTEMCTL) at the stand-ins,
// empties the log and the fake unit's state, resets every mode.
void install();
// HUSHGATE_FAKE_ELEVATION, HUSHGATE_FAKE_SYSTEMCTL, HUSHGATE_FAKE_UNIT_STATE: see the scripts.
void setMode(const char* variable, const QString& mode);
// One line per elevation ("pkexec PARENT_PID OPERATION") and per fake systemctl call ("systemctl …").
QStringList calls();
// The elevations only, as their operations.
QStringList elevations();
// Lets a stand-in held by the mode "hold" go on.
void release();
}  // namespace FakeElevation
