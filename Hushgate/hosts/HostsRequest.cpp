#include "HostsRequest.h"

#include <QStringDecoder>

#include "AdminProtocol.h"
#include "DomainText.h"

namespace {
const QString kPasswordRequired = QStringLiteral("Admin password required to modify blocked sites.");
}  // namespace

QStringList hostsRequestNames(const QStringList& domains) {
    QStringList names;
    names.reserve(domains.size());
    for (const QString& domain : domains) {
        // The name sent must pass the helper's own check too ("www.www.test" gives "www.test", which
        // normalizes to a name without a dot), or the whole request would be refused.
        const std::optional<QString> name = validatedDomain(domain);
        if (name && isValidDomain(*name)) names.append(*name);
    }
    return names;
}

HostsInstallOutcome hostsInstallOutcome(const AdminHelperResult& result) {
    if (!result.launched) {
        return {false, QStringLiteral("Failed to run privileged command: ") + result.launchError};
    }
    if (result.exitCode == AdminProtocol::done) return {true, std::nullopt};
    // pkexec: the dialog was dismissed, or the user may not act as administrator.
    if (result.exitCode == AdminProtocol::elevationDismissed ||
        result.exitCode == AdminProtocol::elevationNotAuthorized) {
        return {false, kPasswordRequired};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString errorText = decoder.decode(result.standardError);
    if (decoder.hasError()) errorText = QStringLiteral("Unknown error");
    while (errorText.endsWith(u'\n')) errorText.chop(1);  // the helper ends its one line
    return {false, QStringLiteral("Failed to write hosts file: ") + errorText};
}
