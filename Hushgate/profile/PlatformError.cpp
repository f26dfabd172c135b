#include "PlatformError.h"

#include "PrivilegedRunner.h"

QString PlatformError::description() const {
    return QStringLiteral("Error Domain=") + domain + QStringLiteral(" Code=") + QString::number(code) +
           QStringLiteral(" \"") + localizedDescription + QLatin1Char('"');
}

std::optional<PlatformError> privilegedCommandError(const QString& domain, const QString& program,
                                                    const QString& tool, const QString& refusal,
                                                    const PrivilegedResult& result) {
    if (!result.launched) {
        return PlatformError{
            domain, -1,
            QStringLiteral("Failed to run ") + program + QStringLiteral(": ") + result.launchError};
    }
    if (result.exitCode == 0) return std::nullopt;
    // pkexec: 126 when the dialog was dismissed, 127 when not authorized.
    if (result.exitCode == 126 || result.exitCode == 127)
        return PlatformError{domain, result.exitCode, refusal};
    const QString text = QString::fromUtf8(result.standardError).trimmed();
    return PlatformError{
        domain, result.exitCode,
        text.isEmpty() ? tool + QStringLiteral(" exited with status %1").arg(result.exitCode) : text};
}
