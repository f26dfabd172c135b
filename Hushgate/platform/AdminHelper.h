#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Every administrator action of the application is one request to hushgate-admin, run through pkexec.
// The request goes to the helper's standard input from a sealed in-memory file, written whole before
// pkexec starts: no temporary file, and a quit at any moment leaves the helper a whole request or none.

struct AdminHelperResult {
    bool launched = false;     // pkexec (or its test stand-in) ran
    QString launchError;       // why not: a missing tool names itself here
    int exitCode = -1;         // -1 when it did not exit normally
    QByteArray standardError;  // the helper's one-line reason, or pkexec's
};

namespace AdminHelper {

// /usr/bin/pkexec; a development build honours HUSHGATE_ELEVATE.
QString elevationProgram();
// The installed helper; a development build honours HUSHGATE_ADMIN_HELPER.
QString helperPath();
// systemctl for reading the unit's state as the user; a development build honours HUSHGATE_SYSTEMCTL.
QString systemctlProgram();
// /etc/hosts; a development build honours HUSHGATE_HOSTS_FILE (the helper reads the same variable).
QString hostsFilePath();

// The operation's line, then one line per argument, each ending with a line feed.
QByteArray requestText(const QString& operation, const QStringList& arguments = {});

// Runs `pkexec <helper>` with the request on its standard input and waits until it ends: it blocks for as
// long as the password dialog stays open, so call it from a background thread.
AdminHelperResult run(const QByteArray& request);

}  // namespace AdminHelper
