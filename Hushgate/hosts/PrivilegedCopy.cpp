#include "PrivilegedCopy.h"

#include <QFile>
#include <QStringDecoder>

namespace {

const QString kPasswordRequired = QStringLiteral("Admin password required to modify blocked sites.");

// pkexec exits with 126 when its dialog was dismissed and 127 when the user is not authorized.
constexpr int kElevationDismissed = 126;
constexpr int kElevationNotAuthorized = 127;

}  // namespace

QString privilegedCopyCommand(const QString& tempPath, const QString& hostsPath) {
    // The copy lands beside the hosts file and is renamed over it, so a copy that fails part-way (a
    // full disk) leaves the old file whole; 644 is the hosts file's mode whatever the temporary file's.
    // The flushes only follow a successful replacement; without the braces the list would end with
    // sleep's status and hide a failure.
    const QString hosts = shellQuoted(hostsPath);
    const QString staged = shellQuoted(hostsPath + QStringLiteral(".hushgate-new"));
    return QStringLiteral("{ cp -- ") + shellQuoted(tempPath) + u' ' + staged + QStringLiteral(" && chmod 644 -- ") +
           staged + QStringLiteral(" && mv -f -- ") + staged + u' ' + hosts + QStringLiteral(" || { rm -f -- ") +
           staged + QStringLiteral("; false; }; }") +
           QStringLiteral(
               " && { resolvectl flush-caches 2>/dev/null; nscd --invalidate=hosts 2>/dev/null; sleep 1; }");
}

PrivilegedCopyOutcome privilegedCopyOutcome(const PrivilegedResult& result) {
    if (!result.launched) {
        return {false, QStringLiteral("Failed to run privileged command: ") + result.launchError};
    }
    if (result.exitCode == 0) return {true, std::nullopt};
    if (result.exitCode == kElevationDismissed || result.exitCode == kElevationNotAuthorized) {
        return {false, kPasswordRequired};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString errorText = decoder.decode(result.standardError);
    if (decoder.hasError()) errorText = QStringLiteral("Unknown error");
    if (errorText.contains(QLatin1StringView("User canceled")) ||
        errorText.contains(QLatin1StringView("-128"))) {
        return {false, kPasswordRequired};
    }
    return {false, QStringLiteral("Failed to write hosts file: ") + errorText};
}

PrivilegedCopyOutcome runPrivilegedCopy(const QString& program, const QString& tempPath,
                                        const QString& hostsPath) {
    const PrivilegedResult result = runPrivileged(program, privilegedCopyCommand(tempPath, hostsPath));
    QFile::remove(tempPath);
    return privilegedCopyOutcome(result);
}
