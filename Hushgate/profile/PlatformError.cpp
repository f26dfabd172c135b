/*
 * Renders platform errors as text and turns an administrator helper result into an error, or
 * nullopt on success.
 */
#include "PlatformError.h"

#include "AdminHelper.h"
#include "AdminProtocol.h"

QString PlatformError::description() const {
    return QStringLiteral("Error Domain=") + domain + QStringLiteral(" Code=") + QString::number(code) +
           QStringLiteral(" \"") + localizedDescription + QLatin1Char('"');
}

// A launch failure gets code -1; a dismissed or unauthorized prompt gets the refusal sentence; any
// other failure carries the trimmed error output or, when that is empty, e.g. "systemctl exited
// with status 3".
std::optional<PlatformError> privilegedCommandError(const QString& domain, const QString& tool,
                                                    const QString& refusal, const AdminHelperResult& result) {
    if (!result.launched) {
        return PlatformError{domain, -1,
                             QStringLiteral("Failed to run privileged command: ") + result.launchError};
    }
    if (result.exitCode == AdminProtocol::done) return std::nullopt;
    if (result.exitCode == AdminProtocol::elevationDismissed ||
        result.exitCode == AdminProtocol::elevationNotAuthorized) {
        return PlatformError{domain, result.exitCode, refusal};
    }
    const QString text = QString::fromUtf8(result.standardError).trimmed();
    return PlatformError{
        domain, result.exitCode,
        text.isEmpty() ? tool + QStringLiteral(" exited with status %1").arg(result.exitCode) : text};
}
