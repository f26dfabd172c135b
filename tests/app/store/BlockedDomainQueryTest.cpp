/*
 * Checks that BlockedDomainQuery, a list model over one store context, shows that context's
 * unsaved inserts at once, picks up saves made through the other context, orders rows by its
 * optional sort and gives each field through its own role.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "BlockedDomainQuery.h"
#include "DataStoreManager.h"

namespace {

// A fixed dateAdded, in milliseconds since the epoch, makes the newest-first order depend only on
// the number given.
BlockedDomain queriedRecord(const QString& domain, qint64 msecs) {
    BlockedDomain r = BlockedDomain::create(domain, false);
    r.dateAdded = QDateTime::fromMSecsSinceEpoch(msecs);
    return r;
}

QStringList domains(const BlockedDomainQuery& query) {
    QStringList out;
    for (int row = 0; row < query.rowCount(); ++row) {
        out.append(query.data(query.index(row), BlockedDomainQuery::DomainRole).toString());
    }
    return out;
}

class BlockedDomainQueryTest : public testing::Test {
protected:
    QTemporaryDir folder;
    DataStoreManager store{folder.path() + QStringLiteral("/store.sqlite")};
};

TEST_F(BlockedDomainQueryTest, InsertShowsAtOnceInTheInsertingContextOnlyUntilSaved) {
    BlockedDomainQuery views(store.mainContext(), SortDescriptor::newestFirst());
    // No sort descriptor, so it keeps the store's order.
    BlockedDomainQuery other(store.context());
    QSignalSpy inserted(&views, &QAbstractItemModel::rowsInserted);

    store.mainContext().insert(queriedRecord(QStringLiteral("old.test"), 10));
    store.mainContext().insert(queriedRecord(QStringLiteral("new.test"), 20));
    EXPECT_EQ(domains(views), (QStringList{"new.test", "old.test"}));
    EXPECT_TRUE(domains(other).isEmpty());

    ASSERT_EQ(store.mainContext().save(), std::nullopt);
    EXPECT_EQ(domains(views), (QStringList{"new.test", "old.test"}));
    EXPECT_EQ(domains(other), (QStringList{"old.test", "new.test"})) << "store order without a sort";

    store.context().insert(queriedRecord(QStringLiteral("newest.test"), 30));
    ASSERT_EQ(store.context().save(), std::nullopt);
    EXPECT_EQ(domains(views), (QStringList{"newest.test", "new.test", "old.test"}));
    // Three insertions: the two pending inserts and newest.test from the other context; the main
    // context's own save adds no row.
    ASSERT_EQ(inserted.size(), 3);
    // Arguments 1 and 2 are the first and last inserted row, so 0 and 0 mean one row at the top.
    EXPECT_EQ(inserted.last().at(1).toInt(), 0) << "a newer record arrives as one row at the top";
    EXPECT_EQ(inserted.last().at(2).toInt(), 0);
}

TEST_F(BlockedDomainQueryTest, RolesGiveTheRecordsFields) {
    const BlockedDomain r = queriedRecord(QStringLiteral("shop.test"), 42);
    store.mainContext().insert(r);
    BlockedDomainQuery query(store.mainContext());
    const QModelIndex index = query.index(0);
    EXPECT_EQ(query.data(index, BlockedDomainQuery::IdRole).toUuid(), r.id);
    EXPECT_EQ(query.data(index, Qt::DisplayRole).toString(), r.domain);
    EXPECT_EQ(query.data(index, BlockedDomainQuery::DateAddedRole).toDateTime(), r.dateAdded);
    EXPECT_EQ(query.data(index, BlockedDomainQuery::IsPreloadedRole).toBool(), false);
    EXPECT_EQ(query.records(), QList<BlockedDomain>{r});
    // An index past the last row gives an invalid value.
    EXPECT_FALSE(query.data(query.index(1), Qt::DisplayRole).isValid());
}

}  // namespace
