/*
 * Builds a fresh record with a random UUID, the text run through normalizeDomain and the current
 * local time.
 */
#include "BlockedDomain.h"

#include "DomainText.h"

BlockedDomain BlockedDomain::create(const QString& text, bool isPreloaded) {
    BlockedDomain record;
    record.id = QUuid::createUuid();
    record.domain = normalizeDomain(text);
    record.dateAdded = QDateTime::currentDateTime();
    record.isPreloaded = isPreloaded;
    return record;
}
