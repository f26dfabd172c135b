/*
 * Checks the pure text edits behind the helper's list files. Each call returns a ListEdit whose
 * text is the new file and whose changed list names only what was really added or removed.
 */
#include <gtest/gtest.h>

#include "ListEdits.h"

namespace {

TEST(ListEditsTest, NamesAreAddedOnceAndRemovedWithoutTouchingOtherLines) {
    const QByteArray list = "# family list\n\nShop.Test\r\ncaf\xE9.test\nother.test";
    // shop.test matches Shop.Test despite case and the carriage return. NEW.test repeats new.test
    // and bad name is dropped, so only new.test is added, after the line feed the text lacked.
    const ListEdit added = withNames(list, {"shop.test", "new.test", "NEW.test", "bad name"});
    EXPECT_EQ(added.text, list + "\nnew.test\n");
    EXPECT_EQ(added.changed, QStringList{"new.test"});
    EXPECT_TRUE(withNames(list, {"other.test"}).changed.isEmpty());

    const ListEdit removed = withoutNames(list, {"www.shop.test", "absent.test"});
    EXPECT_EQ(removed.text, QByteArray("# family list\n\ncaf\xE9.test\nother.test\n"));
    EXPECT_EQ(removed.changed, QStringList{"shop.test"});
    EXPECT_EQ(withoutNames(list, {"absent.test"}).text, list) << "nothing to remove: the file as it was";
}

TEST(ListEditsTest, StemsAndSubscriptions) {
    EXPECT_EQ(withStem("nsfw\n", "doh").text, QByteArray("nsfw\ndoh\n"));
    EXPECT_TRUE(withStem("doh\n", "doh").changed.isEmpty());
    EXPECT_EQ(withoutStem("nsfw\ndoh\n", "nsfw").text, QByteArray("doh\n"));

    const QByteArray conf = "# lists\na http://a.test/1\noisd https://old.test/l\n";
    EXPECT_EQ(withSubscription(conf, "oisd", "https://new.test/l", true).text,
              QByteArray("# lists\na http://a.test/1\noisd https://new.test/l insecure\n"));
    EXPECT_TRUE(withSubscription(conf, "oisd", "https://old.test/l", false).changed.isEmpty());
    EXPECT_EQ(withSubscription("", "b", "http://b.test/", false).text, QByteArray("b http://b.test/\n"));
    EXPECT_EQ(withoutSubscription(conf, "a").text, QByteArray("# lists\noisd https://old.test/l\n"));
    EXPECT_TRUE(hasSubscription(conf, "oisd"));
    EXPECT_FALSE(hasSubscription(conf, "lists"));
}

}  // namespace
