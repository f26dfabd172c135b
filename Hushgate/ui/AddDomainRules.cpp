/*
 * Holds the add-domain form's checks: whether typed text may be submitted, and why a normalized
 * domain is refused.
 */
#include "AddDomainRules.h"

#include "DomainText.h"

#include <algorithm>

bool isValidInput(const QString& text) {
    return !trimmedDomainWhiteSpace(text).isEmpty() && isValidDomain(text);
}

std::optional<QString> rejectionMessage(const QString& domain, const QList<BlockedDomain>& stored,
                                        const QSet<QString>& builtIn) {
    const QString comparable = comparableDomain(domain);
    // A domain that is both stored and built in gets the already-blocked message, because this
    // test runs first.
    if (std::any_of(stored.cbegin(), stored.cend(), [&](const BlockedDomain& record) {
            return comparableDomain(record.domain) == comparable;
        })) {
        return QStringLiteral("This domain is already blocked.");
    }
    if (builtIn.contains(domain)) return QStringLiteral("This domain is already in the built-in blocklist.");
    return std::nullopt;
}
