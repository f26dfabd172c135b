#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

// One domain the user blocked by hand. Records are only ever inserted: never changed, never deleted.
struct BlockedDomain {
    QUuid id;
    QString domain;
    QDateTime dateAdded;  // millisecond precision, kept exactly by the store
    bool isPreloaded = false;

    // A new record, not yet in any context: fresh id, normalized domain, the current time.
    static BlockedDomain create(const QString& text, bool isPreloaded);

    friend bool operator==(const BlockedDomain&, const BlockedDomain&) = default;
};
