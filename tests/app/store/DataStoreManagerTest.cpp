/*
 * Tests the SQLite store of BlockedDomain records behind DataStoreManager. Its two contexts,
 * mainContext and context, keep inserts pending until their own save writes them, after which
 * fetchStoredDomains and the other context see them. The tests also cover the file layout, fetch
 * filtering and sorting, and what a failed save, a rollback or a failed fetch leaves. They check
 * the shared default store and that an unopenable store ends the process.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BlockedDomain.h"
#include "DataStoreManager.h"
#include "IsolatedEnvironment.h"

namespace {

class StoreTest : public testing::Test {
protected:
    // The Hushgate folder does not exist in the new temporary folder, so opening here also covers
    // creating it.
    QString storePath() const { return folder.path() + QStringLiteral("/Hushgate/store.sqlite"); }

    // A plain connection of the test's own, beside the manager's two.
    static void execOn(const QString& connectionName, const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(connectionName));
        ASSERT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
    }

    QTemporaryDir folder;
};

BlockedDomain record(const QString& domain, qint64 msecs, bool isPreloaded = false) {
    BlockedDomain r = BlockedDomain::create(domain, isPreloaded);
    r.dateAdded = QDateTime::fromMSecsSinceEpoch(msecs);
    return r;
}

TEST(BlockedDomainTest, CreationNormalizesAndStampsEachRecord) {
    const QDateTime before = QDateTime::currentDateTime();
    // Leading space, scheme, trailing slash and capitals are all dropped, giving "shop.test"; each
    // create draws a fresh non-null id, so equal inputs still make unequal records.
    const BlockedDomain a = BlockedDomain::create(QStringLiteral(" HTTP://Shop.Test/"), false);
    const BlockedDomain b = BlockedDomain::create(QStringLiteral(" HTTP://Shop.Test/"), true);
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(a.domain, QStringLiteral("shop.test"));
    EXPECT_FALSE(a.isPreloaded);
    EXPECT_TRUE(b.isPreloaded);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_LE(before, a.dateAdded);
    EXPECT_LE(a.dateAdded, after);
}

TEST_F(StoreTest, FourAttributesSurviveSaveAndReopenUnchanged) {
    // The timestamps cover millisecond precision, a time before the epoch and the current time,
    // alongside a non-ASCII domain.
    QList<BlockedDomain> saved{record(QStringLiteral("bücher.test"), 1'700'000'000'123, true),
                               record(QStringLiteral("shop.test"), -86'400'001),
                               BlockedDomain::create(QStringLiteral("now.test"), false)};
    {
        DataStoreManager store(storePath());
        for (const BlockedDomain& r : saved) {
            store.mainContext().insert(r);
        }
        ASSERT_EQ(store.mainContext().save(), std::nullopt);
    }
    DataStoreManager reopened(storePath());
    // Fetched records come back in insertion order, which the index-by-index comparison relies on.
    const QList<BlockedDomain> fetched = reopened.fetchStoredDomains();
    ASSERT_EQ(fetched.size(), saved.size());
    for (qsizetype i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(fetched[i].id, saved[i].id);
        EXPECT_EQ(fetched[i].domain, saved[i].domain);
        EXPECT_EQ(fetched[i].dateAdded.toMSecsSinceEpoch(), saved[i].dateAdded.toMSecsSinceEpoch());
        EXPECT_EQ(fetched[i].isPreloaded, saved[i].isPreloaded);
        EXPECT_EQ(fetched[i], saved[i]);
    }
}

TEST_F(StoreTest, FileHoldsOneUnconstrainedTableAndTheSchemaVersion) {
    {
        DataStoreManager store(storePath());
        store.mainContext().insert(record(QStringLiteral("shop.test"), 1'234));
        ASSERT_EQ(store.mainContext().save(), std::nullopt);
    }
    {
        // A connection under its own name; the inner block ends db and query first, so
        // removeDatabase does not find the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(storePath());
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
        // The NewerSchema case pairs 0x020000 with version 2.0.0, so 0x010000 is version 1.0.0.
        EXPECT_EQ(query.value(0).toInt(), 0x010000);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("table"));
        EXPECT_EQ(query.value(1).toString(), QStringLiteral("BlockedDomain"));
        EXPECT_EQ(query.value(2).toString(),
                  QStringLiteral("CREATE TABLE BlockedDomain (id TEXT, domain TEXT, dateAdded INTEGER, "
                                 "isPreloaded INTEGER)"));
        EXPECT_FALSE(query.next()) << "no index, no other table";
        ASSERT_TRUE(
            query.exec(QStringLiteral("SELECT id, domain, dateAdded, isPreloaded FROM BlockedDomain")));
        ASSERT_TRUE(query.next());
        // The id is stored as 36-character text, the date as milliseconds and a false flag as 0.
        EXPECT_EQ(query.value(0).toString().size(), 36);
        EXPECT_EQ(query.value(2).toLongLong(), 1'234);
        EXPECT_EQ(query.value(3).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
}

TEST_F(StoreTest, SavesThroughEitherContextReachTheOther) {
    DataStoreManager store(storePath());
    const BlockedDomain viaViews = record(QStringLiteral("a.test"), 1);
    store.mainContext().insert(viaViews);
    EXPECT_TRUE(store.fetchStoredDomains().isEmpty()) << "pending rows belong to their context";
    ASSERT_EQ(store.mainContext().save(), std::nullopt);
    EXPECT_EQ(store.fetchStoredDomains(), QList<BlockedDomain>{viaViews});

    const BlockedDomain viaOwn = record(QStringLiteral("b.test"), 2);
    store.context().insert(viaOwn);
    ASSERT_EQ(store.context().save(), std::nullopt);
    // After the other context saves, mainContext's fetch sees both records in insertion order.
    EXPECT_EQ(store.mainContext().fetch(), (QList<BlockedDomain>{viaViews, viaOwn}));
}

TEST_F(StoreTest, FetchAppliesFilterAndSortOrders) {
    DataStoreManager store(storePath());
    for (const BlockedDomain& r :
         {record(QStringLiteral("b.test"), 20), record(QStringLiteral("a.test"), 30),
          record(QStringLiteral("c.test"), 10), record(QStringLiteral("a.test"), 5)}) {
        store.mainContext().insert(r);
    }
    ASSERT_EQ(store.mainContext().save(), std::nullopt);
    auto domains = [](const QList<BlockedDomain>& records) {
        QStringList out;
        for (const BlockedDomain& r : records) {
            out.append(r.domain + QLatin1Char('@') + QString::number(r.dateAdded.toMSecsSinceEpoch()));
        }
        return out;
    };
    EXPECT_EQ(domains(store.fetchStoredDomains()),
              (QStringList{"b.test@20", "a.test@30", "c.test@10", "a.test@5"}));
    // An empty filter with one sort puts newest first.
    EXPECT_EQ(domains(store.fetchStoredDomains({{}, {SortDescriptor::newestFirst()}})),
              (QStringList{"a.test@30", "b.test@20", "c.test@10", "a.test@5"}));
    // The filter drops b.test; equal domains fall to the second key, so a.test@5 precedes
    // a.test@30.
    FetchDescriptor byDomainThenDate{
        [](const BlockedDomain& r) { return r.domain != QStringLiteral("b.test"); },
        {{SortDescriptor::Key::domain, SortDescriptor::Order::forward},
         {SortDescriptor::Key::dateAdded, SortDescriptor::Order::forward}}};
    EXPECT_EQ(domains(store.fetchStoredDomains(byDomainThenDate)),
              (QStringList{"a.test@5", "a.test@30", "c.test@10"}));
}

TEST_F(StoreTest, FailedSaveKeepsRowsPendingAndALaterSaveWritesThem) {
    DataStoreManager store(storePath());
    const BlockedDomain pending = record(QStringLiteral("shop.test"), 7);
    store.mainContext().insert(pending);
    // query_only on the context's own connection makes its next write fail with a readonly error.
    execOn(store.mainContext().connectionName(), QStringLiteral("PRAGMA query_only = ON"));

    const std::optional<QString> error = store.mainContext().save();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("readonly"))) << error->toStdString();
    // The failed save leaves the row pending in the context, visible to its fetch but not in the
    // file.
    EXPECT_TRUE(store.mainContext().hasChanges());
    EXPECT_EQ(store.mainContext().fetch(), QList<BlockedDomain>{pending});
    EXPECT_TRUE(store.fetchStoredDomains().isEmpty());

    execOn(store.mainContext().connectionName(), QStringLiteral("PRAGMA query_only = OFF"));
    // Lifting query_only lets a plain retry write the same pending row.
    EXPECT_EQ(store.mainContext().save(), std::nullopt);
    EXPECT_EQ(store.fetchStoredDomains(), QList<BlockedDomain>{pending});
}

TEST_F(StoreTest, RollbackForgetsPendingRowsAndKeepsSavedOnes) {
    DataStoreManager store(storePath());
    const BlockedDomain saved = record(QStringLiteral("kept.test"), 3);
    store.mainContext().insert(saved);
    ASSERT_EQ(store.mainContext().save(), std::nullopt);
    store.mainContext().insert(record(QStringLiteral("shop.test"), 7));
    // The spy starts after the inserts, so it counts only what rollback emits.
    QSignalSpy changed(&store.mainContext(), &ModelContext::changed);

    store.mainContext().rollback();

    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(store.mainContext().hasChanges());
    EXPECT_EQ(store.mainContext().fetch(), QList<BlockedDomain>{saved});
    // Saving right after the rollback succeeds and writes nothing new.
    EXPECT_EQ(store.mainContext().save(), std::nullopt);
    EXPECT_EQ(store.fetchStoredDomains(), QList<BlockedDomain>{saved});
}

TEST_F(StoreTest, EmptyStoreFetchesNothingAndPrintsNothing) {
    DataStoreManager store(storePath());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.fetchStoredDomains().isEmpty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(StoreTest, FailedFetchPrintsOneLineAndGivesNothing) {
    DataStoreManager store(storePath());
    store.mainContext().insert(record(QStringLiteral("shop.test"), 7));
    ASSERT_EQ(store.mainContext().save(), std::nullopt);
    // Dropping the table under the manager makes the next fetch fail inside SQLite.
    execOn(store.mainContext().connectionName(), QStringLiteral("DROP TABLE BlockedDomain"));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(store.fetchStoredDomains().isEmpty());
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 can only match at the start, so this checks the output begins with the
    // message; the newline checks below make it a single line.
    EXPECT_EQ(out.rfind("Fetch failed for BlockedDomain: no such table: BlockedDomain", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(SharedStoreTest, LivesInTheUsersDataFolder) {
    // The expected path follows XDG_DATA_HOME as this process sees it; shared must hand out one
    // object, and its file must exist after that.
    const QString expected = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Hushgate/store.sqlite";
    EXPECT_EQ(DataStoreManager::defaultStorePath(), expected);
    EXPECT_EQ(&DataStoreManager::shared(), &DataStoreManager::shared());
    EXPECT_TRUE(QFile::exists(expected));
}

// A store that cannot be opened ends the process with the reason on standard error.
struct UnopenableStore {
    const char* name;
    void (*prepare)(const QString& storePath);
    const char* reason;
};

class UnopenableStoreTest : public testing::TestWithParam<UnopenableStore> {};

// Creates the parent folders first; a failed ASSERT returns from this helper only.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Makes a store outside the manager under the connection name "prepare", closed before
// removeDatabase so the next call can reuse the name.
void createStore(const QString& path, const QString& tableSql, int version) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepare"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(tableSql));
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
}

TEST_P(UnopenableStoreTest, StopsTheProgram) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/Hushgate/store.sqlite");
    GetParam().prepare(path);
    // EXPECT_EXIT runs the construction in a child process, so exit code 1 and the message are
    // checked without ending the test run.
    EXPECT_EXIT(DataStoreManager{path}, testing::ExitedWithCode(1),
                std::string("^Failed to create ModelContainer: ") + GetParam().reason);
}

// FolderIsAFile puts a file where the Hushgate folder must go; NotADatabase fills the path with
// 4096 bytes SQLite rejects. The last two build a store with a newer version or other columns. A
// trailing \n$ means the message must end in a newline with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Stores, UnopenableStoreTest,
    testing::Values(
        UnopenableStore{"FolderIsAFile",
                        [](const QString& path) { writeFile(QFileInfo(path).absolutePath(), "x"); },
                        "cannot create the folder .*/Hushgate\n$"},
        UnopenableStore{"NotADatabase", [](const QString& path) { writeFile(path, QByteArray(4096, 'x')); },
                        "file is not a database"},
        UnopenableStore{"NewerSchema",
                        [](const QString& path) {
                            createStore(path,
                                        "CREATE TABLE BlockedDomain (id TEXT, domain TEXT, "
                                        "dateAdded INTEGER, isPreloaded INTEGER)",
                                        0x020000);
                        },
                        "the store has schema version 2.0.0, this program knows 1.0.0\n$"},
        UnopenableStore{"OtherTable",
                        [](const QString& path) {
                            createStore(path, "CREATE TABLE BlockedDomain (id TEXT, name TEXT)", 0x010000);
                        },
                        "the store's BlockedDomain table does not match schema 1.0.0\n$"}),
    [](const testing::TestParamInfo<UnopenableStore>& row) { return std::string(row.param.name); });

}  // namespace
