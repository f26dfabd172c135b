/*
 * Tests parsing of blocklist text, loading it from a file and the list shipped with the program.
 * The parser splits on every Unicode line break, drops blank lines and lines whose first non-space
 * character is #, and trims white space. Everything else is kept as written, including case,
 * trailing remarks and duplicates. Any invalid UTF-8 empties the whole result. The shipped list
 * must already be valid, normalized and strictly sorted.
 */
#include "BuiltInBlocklist.h"
#include "DomainText.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ParseBuiltInBlocklistTest, LineRules) {
    // Comment, empty line, indented name, name before CR LF, blank line, indented comment.
    const QByteArray file = "# adult sites\n\n  one.test\ntwo.test\r\n   \n\t# indented comment\n";
    // The CR of a CR LF line ending is trimmed away, and the indented comment is dropped like an
    // ordinary one.
    EXPECT_EQ(parseBuiltInBlocklist(file), (QStringList{u"one.test"_qs, u"two.test"_qs}));
}

TEST(ParseBuiltInBlocklistTest, EveryLineBreakEndsALine) {
    // Vertical tab, form feed, lone CR, NEL and the Unicode line and paragraph separators each end
    // a line.
    const QByteArray file =
        QString::fromUtf16(u"a.test\u000Bb.test\u000Cc.test\rd.test\u0085e.test\u2028f.test\u2029g.test")
            .toUtf8();
    EXPECT_EQ(parseBuiltInBlocklist(file),
              (QStringList{u"a.test"_qs, u"b.test"_qs, u"c.test"_qs, u"d.test"_qs, u"e.test"_qs, u"f.test"_qs,
                           u"g.test"_qs}));
}

TEST(ParseBuiltInBlocklistTest, EntriesStayAsWritten) {
    // No-break, ideographic and em spaces are trimmed as white space. Zero-width space is not
    // white space, so it stays. There is no lower-casing, no removal of duplicates and no cutting
    // of text after #.
    const QByteArray file = QString::fromUtf16(
                                u"\u00A0\u3000Shop.TEST\t\u2003\n"
                                u"x.test # remark\n"
                                u"dup.test\n"
                                u"dup.test\n"
                                u"\u200Bzw.test\n")
                                .toUtf8();
    EXPECT_EQ(parseBuiltInBlocklist(file),
              (QStringList{u"Shop.TEST"_qs, u"x.test # remark"_qs, u"dup.test"_qs, u"dup.test"_qs,
                           QString::fromUtf16(u"\u200Bzw.test")}));
}

// One bad sequence rejects the whole file, so the valid good.test line is lost as well.
TEST(ParseBuiltInBlocklistTest, InvalidUtf8GivesNothing) {
    EXPECT_TRUE(parseBuiltInBlocklist("good.test\n\xFF\xFE\n").isEmpty());
    EXPECT_TRUE(parseBuiltInBlocklist("good.test\n\xC3").isEmpty());          // cut-off sequence
    EXPECT_TRUE(parseBuiltInBlocklist("good.test\n\xED\xA0\x80").isEmpty());  // encoded surrogate
}

TEST(LoadBuiltInBlocklistTest, MissingFileGivesNothing) {
    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(loadBuiltInBlocklist(u"/nonexistent/nsfw_blocklist.txt"_qs).isEmpty());
}

TEST(LoadBuiltInBlocklistTest, ReadsAFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(u"list.txt"_qs));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# c\nb.test\na.test\nb.test\n");
    file.close();
    // File order and duplicates are kept; only the comment line goes.
    EXPECT_EQ(loadBuiltInBlocklist(file.fileName()), (QStringList{u"b.test"_qs, u"a.test"_qs, u"b.test"_qs}));
}

TEST(BuiltInBlocklistTest, ShippedListIsSortedUniqueLowerCaseAndValid) {
    const QStringList& list = builtInBlocklist();
    ASSERT_FALSE(list.isEmpty());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& domain = list[i];
        EXPECT_TRUE(isValidDomain(domain)) << domain.toStdString();
        EXPECT_EQ(normalizeDomain(domain), domain) << domain.toStdString();
        if (i > 0) {
            // Strictly less-than proves sorting and uniqueness at once; QString compares by UTF-16
            // code units.
            EXPECT_LT(list[i - 1], domain) << "sorted and unique at " << domain.toStdString();
        }
    }
    // Equal sizes show that the set lost no duplicates.
    EXPECT_EQ(builtInBlocklistSet().size(), list.size());
    EXPECT_TRUE(builtInBlocklistSet().contains(list.first()));
    // The same address on both calls shows that one shared list is returned.
    EXPECT_EQ(&builtInBlocklist(), &builtInBlocklist());
}

}  // namespace
