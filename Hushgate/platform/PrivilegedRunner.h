#pragma once

#include <QByteArray>
#include <QString>

// Outcome of one command run with administrator rights.
struct PrivilegedResult {
    bool launched = false;     // the elevation program could be started
    QString launchError;       // why it could not, when !launched
    int exitCode = -1;         // its exit status; -1 when it did not exit normally
    QByteArray standardError;  // everything it wrote to its error output
};

// The program that grants administrator rights: setting "elevationProgram", default "pkexec".
QString elevationProgram();

// Runs `<elevationProgram> /bin/sh -c <shellCommand>` and waits until it ends. It blocks for as long as
// the password dialog stays open, so call it from a background thread. Standard input and output stay
// those of the application; the error output is collected.
PrivilegedResult runPrivileged(const QString& shellCommand);

// The same with the elevation program given, for callers that read the setting on their own thread.
PrivilegedResult runPrivileged(const QString& program, const QString& shellCommand);

// The text as one single-quoted shell word: every ' becomes '\''.
QString shellQuoted(const QString& text);
