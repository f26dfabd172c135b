#include "SystemdExtensionManager.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include "BackgroundTask.h"
#include "PrivilegedRunner.h"

namespace {
const QString errorDomain = QStringLiteral("systemd");

QString systemctlProgram() {
    QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"));
    const QString program = settings.value(QStringLiteral("systemctlProgram")).toString();
    return program.isEmpty() ? QStringLiteral("systemctl") : program;
}

// Standard output of one run of program, or nothing when it did not end with status 0.
std::optional<QByteArray> outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}
}  // namespace

QString SystemdExtensionManager::activationCommand(const QString& identifier) {
    return QStringLiteral("systemctl enable --now ") + identifier + QStringLiteral(".service");
}

bool SystemdExtensionManager::isUnitEnabledAndActive(const QString& program, const QString& unit) {
    const std::optional<QByteArray> state = outputOf(
        program, {QStringLiteral("show"), QStringLiteral("--property=UnitFileState,ActiveState"), unit});
    if (!state) return false;
    const QList<QByteArray> lines = state->split('\n');
    return lines.contains("UnitFileState=enabled") && lines.contains("ActiveState=active");
}

std::optional<PlatformError> SystemdExtensionManager::verdict(const QString& program,
                                                              const PrivilegedResult& result) {
    return privilegedCommandError(errorDomain, program, QStringLiteral("systemctl"),
                                  QStringLiteral("Authorization to start the DNS proxy service was refused"),
                                  result);
}

void SystemdExtensionManager::submitActivationRequest(const QString& identifier,
                                                      ExtensionRequestDelegate& delegate) {
    ExtensionRequestDelegate* target = &delegate;
    // The identifier becomes part of a command run as root: a unit name and nothing else.
    static const QRegularExpression unitName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!unitName.match(identifier).hasMatch()) {
        const PlatformError error{errorDomain, -1, QStringLiteral("Not a service name: ") + identifier};
        QMetaObject::invokeMethod(
            this, [target, error] { target->requestDidFailWithError(error); }, Qt::QueuedConnection);
        return;
    }
    const QString command = activationCommand(identifier);
    const QString unit = identifier + QStringLiteral(".service");
    const QString program = elevationProgram();  // settings are read on this thread
    const QString systemctl = systemctlProgram();
    runInBackground<PrivilegedResult>(
        this,
        [program, command, systemctl, unit] {
            // A unit that already runs needs no administrator: no password prompt at every launch.
            if (isUnitEnabledAndActive(systemctl, unit)) return PrivilegedResult{true, {}, 0, {}};
            return runPrivileged(program, command);
        },
        [target, program](PrivilegedResult result) {
            if (const std::optional<PlatformError> error = verdict(program, result)) {
                target->requestDidFailWithError(*error);
            } else {
                target->requestDidFinishWithResult(ExtensionRequestResult::completed);
            }
        });
}
