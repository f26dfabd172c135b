#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "BlockedDomain.h"
#include "FetchDescriptor.h"

// One SQLite connection onto the store. Inserted records stay pending in the context (and show in
// its fetches and live queries at once) until save() writes them.
class ModelContext : public QObject {
    Q_OBJECT
public:
    // The connection must already be open and the schema in place (DataStoreManager does both).
    explicit ModelContext(QString connectionName, QObject* parent = nullptr);
    ~ModelContext() override;

    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    void insert(const BlockedDomain& record);
    // Writes every pending record in one transaction. On failure returns the error text and keeps
    // the records pending, so nothing is lost.
    std::optional<QString> save();
    // Forgets every pending record, as if it had never been inserted (after a save that failed).
    void rollback();
    // Stored records, then this context's pending ones, filtered and sorted. nullopt on a failed read,
    // with the reason in *error.
    std::optional<QList<BlockedDomain>> fetch(const FetchDescriptor& descriptor = {},
                                              QString* error = nullptr) const;

    bool hasChanges() const { return !pending_.isEmpty(); }
    QString connectionName() const { return connectionName_; }

signals:
    // Results of queries on this context may differ now (an insert here, or a save anywhere in the store).
    void changed();
    // This context wrote records to the store.
    void saved();

private:
    QString connectionName_;
    QList<BlockedDomain> pending_;
};
