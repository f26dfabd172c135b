/*
 * A unit of work over one named, already-open SQLite connection. insert queues records in memory;
 * fetch returns the stored rows followed by the queued ones; save writes the queue in one
 * transaction; rollback drops it. insert and rollback emit changed at once, while save emits
 * saved, which DataStoreManager turns into changed. The destructor closes the connection and
 * removes it from Qt's registry.
 */
#include "ModelContext.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

QSqlDatabase connection(const QString& name) {
    // false fetches the named connection without trying to open it.
    return QSqlDatabase::database(name, false);
}

// Later descriptors only break ties left by earlier ones. With [dateAdded reverse, domain
// forward], two records with the same date are ordered by domain ascending. A full tie gives
// false, which lets stable_sort keep their original order.
bool isOrderedBefore(const BlockedDomain& a, const BlockedDomain& b, const QList<SortDescriptor>& sortBy) {
    for (const SortDescriptor& sort : sortBy) {
        int comparison = 0;
        switch (sort.key) {
            case SortDescriptor::Key::dateAdded:
                comparison = a.dateAdded < b.dateAdded ? -1 : (b.dateAdded < a.dateAdded ? 1 : 0);
                break;
            case SortDescriptor::Key::domain:
                // QString::compare is case-sensitive by default, so "B" sorts before "a".
                comparison = a.domain.compare(b.domain);
                break;
        }
        if (comparison != 0) {
            return sort.order == SortDescriptor::Order::forward ? comparison < 0 : comparison > 0;
        }
    }
    return false;
}

}  // namespace

ModelContext::ModelContext(QString connectionName, QObject* parent)
    : QObject(parent), connectionName_(std::move(connectionName)) {}

ModelContext::~ModelContext() {
    // The handle made for close() is gone by the end of this statement, so removeDatabase finds
    // nothing still using the connection.
    connection(connectionName_).close();
    QSqlDatabase::removeDatabase(connectionName_);
}

void ModelContext::insert(const BlockedDomain& record) {
    // Nothing touches the database until save(); fetch shows the record at once.
    pending_.append(record);
    emit changed();
}

std::optional<QString> ModelContext::save() {
    // Nothing pending means no transaction and no saved signal.
    if (pending_.isEmpty()) {
        return std::nullopt;
    }
    QSqlDatabase db = connection(connectionName_);
    if (!db.transaction()) {
        return db.lastError().text();
    }
    std::optional<QString> error;
    {
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral(
                "INSERT INTO BlockedDomain (id, domain, dateAdded, isPreloaded) VALUES (?, ?, ?, ?)"))) {
            error = query.lastError().text();
        }
        // The loop stops at the first failed row, and the rollback below then discards the rows
        // already inserted in this transaction.
        for (qsizetype i = 0; !error && i < pending_.size(); ++i) {
            const BlockedDomain& record = pending_[i];
            query.bindValue(0, record.id.toString(QUuid::WithoutBraces));
            query.bindValue(1, record.domain);
            // Stored as milliseconds since the epoch, which fetch turns back with
            // fromMSecsSinceEpoch.
            query.bindValue(2, record.dateAdded.toMSecsSinceEpoch());
            query.bindValue(3, record.isPreloaded ? 1 : 0);
            if (!query.exec()) {
                error = query.lastError().text();
            }
        }
    }
    if (!error && !db.commit()) {
        error = db.lastError().text();
    }
    // pending_ is kept on failure, so the records still appear in fetch and the next save tries
    // all of them again.
    if (error) {
        db.rollback();
        return error;
    }
    pending_.clear();
    emit saved();
    return std::nullopt;
}

void ModelContext::rollback() {
    // Nothing pending means nothing changes, so no signal is sent.
    if (pending_.isEmpty()) {
        return;
    }
    pending_.clear();
    emit changed();
}

std::optional<QList<BlockedDomain>> ModelContext::fetch(const FetchDescriptor& descriptor,
                                                        QString* error) const {
    QList<BlockedDomain> records;
    {
        QSqlQuery query(connection(connectionName_));
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral(
                "SELECT id, domain, dateAdded, isPreloaded FROM BlockedDomain ORDER BY rowid"))) {
            if (error) {
                *error = query.lastError().text();
            }
            return std::nullopt;
        }
        while (query.next()) {
            BlockedDomain record;
            record.id = QUuid::fromString(query.value(0).toString());
            record.domain = query.value(1).toString();
            record.dateAdded = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong());
            record.isPreloaded = query.value(3).toInt() != 0;
            if (!descriptor.predicate || descriptor.predicate(record)) {
                records.append(std::move(record));
            }
        }
        // An error while stepping through rows fails the whole fetch instead of giving a partial
        // list.
        if (query.lastError().isValid()) {
            if (error) {
                *error = query.lastError().text();
            }
            return std::nullopt;
        }
    }
    // Pending records come after the stored ones, which keeps insertion order when no sort is
    // asked for.
    for (const BlockedDomain& record : pending_) {
        if (!descriptor.predicate || descriptor.predicate(record)) {
            records.append(record);
        }
    }
    if (!descriptor.sortBy.isEmpty()) {
        // stable_sort keeps insertion order among records that compare equal.
        std::stable_sort(records.begin(), records.end(), [&](const BlockedDomain& a, const BlockedDomain& b) {
            return isOrderedBefore(a, b, descriptor.sortBy);
        });
    }
    return records;
}
