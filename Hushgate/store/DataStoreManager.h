#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "BlockedDomain.h"
#include "FetchDescriptor.h"
#include "ModelContext.h"

// The application's store of BlockedDomain records: an SQLite file with table "BlockedDomain" and the
// columns "id" (UUID text), "domain" (text), "dateAdded" (integer milliseconds since the Unix epoch, UTC)
// and "isPreloaded" (0 or 1). Schema version 1.0.0 lives in PRAGMA user_version as 0x010000
// (major << 16 | minor << 8 | patch). Two connections stand for the views' context and the manager's own.
class DataStoreManager {
public:
    static constexpr int schemaVersion = 0x010000;

    // The process-wide store at ~/.local/share/Hushgate/store.sqlite, opened on first use.
    static DataStoreManager& shared();
    static QString defaultStorePath();

    // Opens (or creates) the store at storePath. A store that cannot be opened ends the process:
    // "Failed to create ModelContainer: " + the reason on standard error, exit status 1.
    explicit DataStoreManager(const QString& storePath);
    ~DataStoreManager();

    DataStoreManager(const DataStoreManager&) = delete;
    DataStoreManager& operator=(const DataStoreManager&) = delete;

    ModelContext& mainContext() { return *mainContext_; }  // the views' context
    ModelContext& context() { return *context_; }
    QString storePath() const { return storePath_; }

    // Reads through context(). A failed read prints "Fetch failed for BlockedDomain: " + the reason
    // on standard output and gives an empty list.
    QList<BlockedDomain> fetchStoredDomains(const FetchDescriptor& descriptor = {});

private:
    QString storePath_;
    QString mainConnection_;
    QString contextConnection_;
    std::unique_ptr<ModelContext> mainContext_;
    std::unique_ptr<ModelContext> context_;
};
