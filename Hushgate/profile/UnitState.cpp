/*
 * Reads a systemd unit's load, unit-file and active state by running `systemctl show` and picking
 * three `Key=value` properties out of its output. queryUnitState waits up to ten seconds and gives
 * nullopt when systemctl does not finish, does not exit normally or exits non-zero. parseUnitState
 * leaves any property the output lacks empty.
 */
#include "UnitState.h"

#include <QList>
#include <QProcess>

#include "AdminHelper.h"

UnitState parseUnitState(const QByteArray& output) {
    UnitState state;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = line.first(equals);
        // Only the first '=' splits the line, so a value may itself contain '='. Trimming drops a
        // stray "\r", so "ActiveState=active\r" gives "active".
        const QString value = QString::fromUtf8(line.sliced(equals + 1)).trimmed();
        if (key == "LoadState") state.loadState = value;
        if (key == "UnitFileState") state.unitFileState = value;
        if (key == "ActiveState") state.activeState = value;
    }
    return state;
}

std::optional<UnitState> queryUnitState(const QString& unit) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(
        AdminHelper::systemctlProgram(),
        {QStringLiteral("show"), QStringLiteral("--property=LoadState,UnitFileState,ActiveState"), unit});
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return parseUnitState(process.readAllStandardOutput());
}
