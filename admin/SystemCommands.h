#pragma once

#include <QString>
#include <QStringList>

// Programs the helper starts as root, each by absolute path with an argument vector: no shell.

struct CommandResult {
    bool started = false;
    int exitCode = -1;  // -1 when it did not exit normally
    QString error;      // why it could not start
};

// Runs program with arguments, standard input from /dev/null and its output on our standard error.
// The environment is a fixed minimal one, unless the build honours test stand-ins.
CommandResult runCommand(const QString& program, const QStringList& arguments);

// The first of the paths that exists as an executable, or an empty text.
QString firstExecutable(const QStringList& candidates);

// One datagram with the reload notification to the proxy's socket; a proxy not running is no failure.
void postReload(const QString& socketPath);
