#include "HostsSections.h"

#include <gtest/gtest.h>

namespace {

// Every part ends with LF; callers add the end marker with no final LF.
QString lines(std::initializer_list<const char*> parts) {
    QString text;
    for (const char* part : parts) text += QString::fromUtf8(part) + u'\n';
    return text;
}

// The worked example: four inputs, one duplicate after normalizing and one empty.
const QString kExampleSection = lines({"# Hushgate START", "127.0.0.1 shop.test", "::1 shop.test",
                                       "127.0.0.1 www.shop.test", "::1 www.shop.test", "127.0.0.1 news.test",
                                       "::1 news.test", "127.0.0.1 www.news.test", "::1 www.news.test"}) +
                                u"# Hushgate END"_qs;

TEST(BlockedSectionTextTest, WorkedExample) {
    EXPECT_EQ(blockedSectionText({u"Shop.TEST "_qs, u"www.news.test/path/"_qs, u"shop.test"_qs, u"  "_qs}),
              kExampleSection);
}

TEST(BlockedSectionTextTest, EmptyListGivesTheMarkersOnly) {
    // The end marker has no line break after it.
    EXPECT_EQ(blockedSectionText({}), u"# Hushgate START\n# Hushgate END"_qs);
}

struct SectionCase {
    const char* name;
    QStringList inputs;
    QStringList names;  // the names written, in order, two lines each
};

void PrintTo(const SectionCase& c, std::ostream* out) {
    *out << c.name;
}

class BlockedSectionCases : public testing::TestWithParam<SectionCase> {};

TEST_P(BlockedSectionCases, WritesEachNameOnce) {
    // Expected text is the start marker, two lines per listed name, then the end marker without a
    // final LF.
    QString expected = markerStart + u'\n';
    for (const QString& name : GetParam().names) {
        expected += u"127.0.0.1 "_qs + name + u"\n::1 "_qs + name + u'\n';
    }
    expected += markerEnd;
    EXPECT_EQ(blockedSectionText(GetParam().inputs), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BlockedSectionCases,
    testing::Values(SectionCase{"variants of one name",
                                {u"shop.test"_qs, u"SHOP.test"_qs, u" shop.test\n"_qs, u"www.shop.test"_qs,
                                 u"https://shop.test/"_qs, u"http://www.shop.test/a/b"_qs},
                                {u"shop.test"_qs, u"www.shop.test"_qs}},
                    SectionCase{"doubled www prefix gets no further www name",
                                {u"www.www.shop.test"_qs},
                                {u"www.shop.test"_qs}},
                    SectionCase{"www variant written earlier is not repeated",
                                {u"shop.test"_qs, u"www.www.shop.test"_qs},
                                {u"shop.test"_qs, u"www.shop.test"_qs}},
                    SectionCase{"www name written earlier is not repeated as a variant",
                                {u"www.www.shop.test"_qs, u"shop.test"_qs},
                                {u"www.shop.test"_qs, u"shop.test"_qs}},
                    SectionCase{"what normalizing leaves is written unchanged",
                                {u"shop.test:8080"_qs, u"shop.test?q=1"_qs, u"a b.test"_qs},
                                {u"shop.test:8080"_qs, u"www.shop.test:8080"_qs, u"shop.test?q=1"_qs,
                                 u"www.shop.test?q=1"_qs, u"a b.test"_qs, u"www.a b.test"_qs}},
                    SectionCase{"empty results are skipped", {u""_qs, u"www."_qs, u"https://"_qs}, {}}));

TEST(SafeSearchSectionTextTest, AllEntries) {
    const QString text = safeSearchSectionText(SafeSearchEntries::allEntries());
    const QStringList split = text.split(u'\n');
    ASSERT_EQ(split.size(), 790);
    EXPECT_EQ(split.first(), safeSearchMarkerStart);
    EXPECT_EQ(split.last(), safeSearchMarkerEnd);
    EXPECT_EQ(split[1], u"216.239.38.120 google.com"_qs);
    EXPECT_EQ(split[2], u"2001:4860:4802:32::78 google.com"_qs);
    EXPECT_EQ(split[3], u"216.239.38.120 www.google.com"_qs);
    EXPECT_EQ(split[769], u"216.239.38.120 youtube.com"_qs);
    EXPECT_EQ(split[783], u"150.171.27.16 bing.com"_qs);
    EXPECT_EQ(split[786], u"2620:1ec:33::16 www.bing.com"_qs);
    EXPECT_EQ(split[787], u"40.114.177.246 duckduckgo.com"_qs);
    EXPECT_EQ(split[788], u"40.114.177.246 www.duckduckgo.com"_qs);
}

TEST(SafeSearchSectionTextTest, WritesEntriesAsTheyStand) {
    // Entries are not normalized or deduplicated; the IPv4 line comes first and the IPv6 line
    // appears only when set.
    const QList<SafeSearchEntries::HostsEntry> entries{{u"192.0.2.1"_qs, std::nullopt, u"A.test"_qs},
                                                       {u"192.0.2.1"_qs, u"2001:db8::1"_qs, u"A.test"_qs}};
    EXPECT_EQ(safeSearchSectionText(entries), lines({"# Hushgate SafeSearch START", "192.0.2.1 A.test",
                                                     "192.0.2.1 A.test", "2001:db8::1 A.test"}) +
                                                  u"# Hushgate SafeSearch END"_qs);
}

TEST(MergeSectionTest, WorkedExampleChain) {
    const QString hosts = u"127.0.0.1 localhost\n::1 localhost\n"_qs;
    // With no markers present, the section follows a blank line and gets its own final LF. That
    // makes 2 + 1 + 9 + 1 = 13 line breaks.
    const QString withBlocked = mergeSection(hosts, kExampleSection, markerStart, markerEnd);
    EXPECT_EQ(withBlocked, u"127.0.0.1 localhost\n::1 localhost\n\n"_qs + kExampleSection + u'\n');
    EXPECT_EQ(withBlocked.count(u'\n'), 13);

    const QString safeSearch = safeSearchSectionText(SafeSearchEntries::allEntries());
    const QString withBoth =
        mergeSection(withBlocked, safeSearch, safeSearchMarkerStart, safeSearchMarkerEnd);
    // Appending adds a blank line, 789 inner breaks and a final LF, so 13 + 791 = 804.
    EXPECT_EQ(withBoth, withBlocked + u'\n' + safeSearch + u'\n');
    EXPECT_EQ(withBoth.count(u'\n'), 13 + 1 + 790);

    const QString blogSection = blockedSectionText({u"blog.test"_qs});
    EXPECT_EQ(blogSection, lines({"# Hushgate START", "127.0.0.1 blog.test", "::1 blog.test",
                                  "127.0.0.1 www.blog.test", "::1 www.blog.test"}) +
                               u"# Hushgate END"_qs);
    // Replacement happens in place; the LF after the end marker and the blank line before the
    // SafeSearch section stay.
    EXPECT_EQ(mergeSection(withBoth, blogSection, markerStart, markerEnd),
              u"127.0.0.1 localhost\n::1 localhost\n\n"_qs + blogSection + u"\n\n"_qs + safeSearch + u'\n');
}

struct MergeCase {
    const char* name;
    const char16_t* existing;
    const char16_t* expected;
};

void PrintTo(const MergeCase& c, std::ostream* out) {
    *out << c.name;
}

class MergeSectionCases : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeSectionCases, Merges) {
    // Short markers keep the expected texts readable.
    EXPECT_EQ(mergeSection(QString::fromUtf16(GetParam().existing), u"[S\nX\nE]"_qs, u"[S"_qs, u"E]"_qs),
              QString::fromUtf16(GetParam().expected));
}

// Markers are matched as case-sensitive text, not whole lines, so a tail after the end marker
// survives. With no pair, leading and trailing line breaks of every Unicode kind are dropped but
// spaces and tabs stay. The end marker must follow a start, and the start nearest above it opens
// the section.
INSTANTIATE_TEST_SUITE_P(
    Texts, MergeSectionCases,
    testing::Values(
        MergeCase{"both markers: outside text kept, missing final LF too", u"a\n[S\nold\nE] tail",
                  u"a\n[S\nX\nE] tail"},
        MergeCase{"only the first pair is replaced", u"[S\n1\nE]\n[S\n2\nE]\n", u"[S\nX\nE]\n[S\n2\nE]\n"},
        MergeCase{"no markers: outer line breaks dropped, blank line, section, LF",
                  u"\r\n\u2028 a\t\n\u000B\u000C\u0085\u2029", u" a\t\n\n[S\nX\nE]\n"},
        MergeCase{"no final LF", u"a", u"a\n\n[S\nX\nE]\n"}, MergeCase{"empty text", u"", u"\n\n[S\nX\nE]\n"},
        MergeCase{"start without end stays above the appended section", u"a\n[S\nb\n",
                  u"a\n[S\nb\n\n[S\nX\nE]\n"},
        MergeCase{
            "stray start above the section: the nearest start pairs with the end, the lines between stay",
            u"a\n[S\nb\n\n[S\nold\nE]\n", u"a\n[S\nb\n\n[S\nX\nE]\n"},
        MergeCase{"end before start: the end after the start closes the section",
                  u"E]\nmid\n[S\nold\nE]\nz\n", u"E]\nmid\n[S\nX\nE]\nz\n"},
        MergeCase{"end only before start counts as no end", u"E]\n[S\nold\n", u"E]\n[S\nold\n\n[S\nX\nE]\n"},
        MergeCase{"markers are case-sensitive", u"[s\ne]\n", u"[s\ne]\n\n[S\nX\nE]\n"}));

// The blocked markers are not substrings of the SafeSearch markers, so each merge touches only its
// own pair.
TEST(MergeSectionTest, SectionsAreFoundIndependently) {
    const QString hosts = u"x\n"_qs + safeSearchMarkerStart + u"\nold\n"_qs + safeSearchMarkerEnd + u'\n' +
                          markerStart + u"\nold\n"_qs + markerEnd + u'\n';
    const QString section = blockedSectionText({u"a.test"_qs});
    EXPECT_EQ(
        mergeSection(hosts, section, markerStart, markerEnd),
        u"x\n"_qs + safeSearchMarkerStart + u"\nold\n"_qs + safeSearchMarkerEnd + u'\n' + section + u'\n');
}

}  // namespace
