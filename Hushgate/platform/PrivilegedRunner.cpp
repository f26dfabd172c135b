/*
 * Runs a shell command as administrator through a configurable elevation program, via QProcess
 * with inherited standard input and output and a captured error stream. elevationProgram reads
 * QSettings on each call; shellQuoted prepares values for embedding in the command.
 */
#include "PrivilegedRunner.h"

#include <QProcess>
#include <QSettings>

QString elevationProgram() {
    const QSettings settings(QStringLiteral("tarnwick"), QStringLiteral("Hushgate"));
    const QString program = settings.value(QStringLiteral("elevationProgram")).toString();
    // An empty or absent setting falls back to the bare name pkexec, which QProcess looks up on
    // the search path.
    return program.isEmpty() ? QStringLiteral("pkexec") : program;
}

PrivilegedResult runPrivileged(const QString& shellCommand) {
    return runPrivileged(elevationProgram(), shellCommand);
}

PrivilegedResult runPrivileged(const QString& program, const QString& shellCommand) {
    PrivilegedResult result;
    QProcess process;
    process.setProgram(program);
    // The elevation program receives /bin/sh -c as its command, so the shell, not the elevation
    // program, interprets shellCommand.
    process.setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"), shellCommand});
    // pkexec talks to a text agent on the terminal when no graphical one runs.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start();
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.launched = true;
    process.waitForFinished(-1);
    result.standardError = process.readAllStandardError();
    // A crash leaves exitCode at -1.
    if (process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
    return result;
}

QString shellQuoted(const QString& text) {
    QString quoted = text;
    // Example: it's becomes 'it'\''s', which closes the quote, adds an escaped quote and reopens.
    quoted.replace(u'\'', QLatin1StringView("'\\''"));
    return u'\'' + quoted + u'\'';
}
