#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The proxy unit's state as `systemctl show` gives it to anyone, no administrator needed. The unit loads
// the DNS redirect when it starts and removes it when it stops, so its state is the redirect's too.
struct UnitState {
    QString loadState;
    QString unitFileState;
    QString activeState;

    bool exists() const { return !loadState.isEmpty() && loadState != QLatin1StringView("not-found"); }
    bool enabledAndActive() const {
        return unitFileState == QLatin1StringView("enabled") && activeState == QLatin1StringView("active");
    }
};

// The properties out of `systemctl show -p LoadState,UnitFileState,ActiveState` output.
UnitState parseUnitState(const QByteArray& output);

// Asks systemctl (AdminHelper::systemctlProgram) about the unit; nullopt when it gave no answer. Blocking.
std::optional<UnitState> queryUnitState(const QString& unit);
