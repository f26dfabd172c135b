#pragma once

#include "PrivilegedRunner.h"

#include <QString>

#include <optional>

// The privileged step of a hosts installation: as administrator, copy the temporary file beside the
// hosts file and rename it into place, then have the resolvers drop their cached answers.

// What the step came to: message is absent exactly when success is true.
struct PrivilegedCopyOutcome {
    bool success = false;
    std::optional<QString> message;
};

// The shell command run with administrator rights. Both paths are single-quoted shell words.
// The command's exit status is the copy's when it fails, so a failed copy is never taken for success.
QString privilegedCopyCommand(const QString& tempPath, const QString& hostsPath);

// Judges the elevation program's result.
PrivilegedCopyOutcome privilegedCopyOutcome(const PrivilegedResult& result);

// Runs the command through the elevation program, removes the temporary file whatever happened, and
// judges the result. Blocks until the elevation program ends: call it from a background thread.
PrivilegedCopyOutcome runPrivilegedCopy(const QString& program, const QString& tempPath,
                                        const QString& hostsPath);
