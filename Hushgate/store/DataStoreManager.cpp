/*
 * Opens the SQLite store of BlockedDomain records, creates or checks its schema, and ends the
 * process with a message when it cannot. The constructor makes the folder, opens the main
 * connection and prepares the schema through it. Only then does it open the second connection and
 * wrap each connection in a ModelContext. A save through either context is wired to changed on
 * both. Connection names carry a process-wide counter, so several managers do not clash in Qt's
 * global connection registry.
 */
#include "DataStoreManager.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <cstdlib>

#include "StandardOutput.h"

namespace {

const QStringList& columns() {
    static const QStringList names{QStringLiteral("id"), QStringLiteral("domain"),
                                   QStringLiteral("dateAdded"), QStringLiteral("isPreloaded")};
    return names;
}

[[noreturn]] void failToOpen(const QString& reason) {
    printErrorLine(QStringLiteral("Failed to create ModelContainer: ") + reason);
    std::exit(EXIT_FAILURE);
}

// 0x010000 gives "1.0.0", and 0x010203 gives "1.2.3".
QString versionText(int version) {
    return QStringLiteral("%1.%2.%3").arg(version >> 16).arg((version >> 8) & 0xff).arg(version & 0xff);
}

// Any failure here ends the process, so the name returned always refers to an open connection.
QString openConnection(const QString& name, const QString& path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!db.isValid()) {
        failToOpen(db.lastError().text());
    }
    db.setDatabaseName(path);
    if (!db.open()) {
        failToOpen(db.lastError().text());
    }
    return name;
}

std::optional<int> userVersion(QSqlDatabase& db, QString& error) {
    QSqlQuery query(db);
    // A brand-new SQLite file reports 0, which prepareSchema takes to mean "create the table".
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError().text();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

// The table, exactly as the schema has it: its columns in order, nothing else.
std::optional<QString> checkTable(QSqlDatabase& db) {
    QSqlQuery query(db);
    // For a missing table this gives no rows rather than an error, so the mismatch check below
    // reports it.
    if (!query.exec(QStringLiteral("PRAGMA table_info(BlockedDomain)"))) {
        return query.lastError().text();
    }
    QStringList found;
    while (query.next()) {
        // Column 1 of each table_info row is the column's name. Types are not compared.
        found.append(query.value(1).toString());
    }
    // A missing, extra, renamed or reordered column all count as a mismatch.
    if (found != columns()) {
        return QStringLiteral("the store's BlockedDomain table does not match schema %1")
            .arg(versionText(DataStoreManager::schemaVersion));
    }
    return std::nullopt;
}

std::optional<QString> prepareSchema(QSqlDatabase& db) {
    QString error;
    const std::optional<int> version = userVersion(db, error);
    if (!version) {
        return error;
    }
    if (*version == DataStoreManager::schemaVersion) {
        return checkTable(db);
    }
    // Example: a store stamped 0x020000 is refused with "2.0.0" against "1.0.0" and is left
    // untouched.
    if (*version != 0) {
        return QStringLiteral("the store has schema version %1, this program knows %2")
            .arg(versionText(*version), versionText(DataStoreManager::schemaVersion));
    }
    if (!db.transaction()) {
        return db.lastError().text();
    }
    QSqlQuery query(db);
    // IF NOT EXISTS keeps a table that a version-0 file already has, and checkTable then decides
    // whether it fits.
    const bool created =
        query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS BlockedDomain "
                                  "(id TEXT, domain TEXT, dateAdded INTEGER, isPreloaded INTEGER)")) &&
        query.exec(QStringLiteral("PRAGMA user_version = %1").arg(DataStoreManager::schemaVersion));
    if (!created) {
        error = query.lastError().text();
        // The query's statement is ended before the transaction is closed.
        query.finish();
        db.rollback();
        return error;
    }
    query.finish();
    // The check runs inside the transaction, so a mismatch also undoes the version stamp just
    // written.
    if (const std::optional<QString> tableError = checkTable(db)) {
        db.rollback();
        return tableError;
    }
    if (!db.commit()) {
        error = db.lastError().text();
        db.rollback();
        return error;
    }
    return std::nullopt;
}

}  // namespace

DataStoreManager& DataStoreManager::shared() {
    // Never released: the store stays open until the process ends.
    static DataStoreManager* const instance = new DataStoreManager(defaultStorePath());
    return *instance;
}

QString DataStoreManager::defaultStorePath() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no data location the empty path makes the constructor end the process.
    if (dataHome.isEmpty()) {
        return {};
    }
    return dataHome + QStringLiteral("/Hushgate/store.sqlite");
}

DataStoreManager::DataStoreManager(const QString& storePath) : storePath_(storePath) {
    if (storePath_.isEmpty()) {
        failToOpen(QStringLiteral("no data folder to keep the store in"));
    }
    const QString folder = QFileInfo(storePath_).absolutePath();
    if (!QDir().mkpath(folder)) {
        failToOpen(QStringLiteral("cannot create the folder ") + folder);
    }

    static QAtomicInteger<quint64> instances;
    // The first manager gets "hushgate.store.0.main" and "hushgate.store.0.context", and the next
    // one uses 1.
    const QString prefix = QStringLiteral("hushgate.store.%1.").arg(instances.fetchAndAddRelaxed(1));
    mainConnection_ = openConnection(prefix + QStringLiteral("main"), storePath_);
    {
        // false fetches the already-open connection without opening it again; the block ends this
        // extra handle before the contexts take the connection over.
        QSqlDatabase db = QSqlDatabase::database(mainConnection_, false);
        if (const std::optional<QString> error = prepareSchema(db)) {
            failToOpen(*error);
        }
    }
    // Opened only after the schema is in place, so it never sees a store without a checked table.
    contextConnection_ = openConnection(prefix + QStringLiteral("context"), storePath_);

    // save() emits only saved, and queries listen to changed, so each context's own saves are also
    // turned into its own changed below.
    mainContext_ = std::make_unique<ModelContext>(mainConnection_);
    context_ = std::make_unique<ModelContext>(contextConnection_);
    // A save through one context changes what the other one reads.
    QObject::connect(mainContext_.get(), &ModelContext::saved, mainContext_.get(), &ModelContext::changed);
    QObject::connect(mainContext_.get(), &ModelContext::saved, context_.get(), &ModelContext::changed);
    QObject::connect(context_.get(), &ModelContext::saved, context_.get(), &ModelContext::changed);
    QObject::connect(context_.get(), &ModelContext::saved, mainContext_.get(), &ModelContext::changed);
}

DataStoreManager::~DataStoreManager() = default;

QList<BlockedDomain> DataStoreManager::fetchStoredDomains(const FetchDescriptor& descriptor) {
    QString error;
    // Reads through context(), so records pending there but not yet saved are included.
    std::optional<QList<BlockedDomain>> records = context_->fetch(descriptor, &error);
    if (!records) {
        printLine(QStringLiteral("Fetch failed for BlockedDomain: ") + error);
        // A failed read is then indistinguishable from an empty store to the caller.
        return {};
    }
    return *std::move(records);
}
