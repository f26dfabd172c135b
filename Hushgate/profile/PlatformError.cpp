#include "PlatformError.h"

QString PlatformError::description() const {
    return QStringLiteral("Error Domain=") + domain + QStringLiteral(" Code=") + QString::number(code) +
           QStringLiteral(" \"") + localizedDescription + QLatin1Char('"');
}
