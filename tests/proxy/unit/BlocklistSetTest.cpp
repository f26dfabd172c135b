/*
 * Checks how BlocklistSet parses and matches. Entries are trimmed and compared without regard to
 * case, a name matches an entry equal to it or one that follows a "." at its end, duplicate
 * entries collapse, and text that is not UTF-8 yields no set at all. The builder tests cover a set
 * that keeps several lists apart while matching their union, copying one list into the next set,
 * and an external flag that stops a build.
 */
#include "BlocklistSet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>

namespace hushgate::proxy {
namespace {

struct MatchCase {
    const char* list;
    const char* name;
    bool blocked;
};

class BlocklistMatching : public ::testing::TestWithParam<MatchCase> {};

// parse returns an empty result for rejected text, which is why each row first asserts a set came
// back.
TEST_P(BlocklistMatching, IsBlocked) {
    const auto set = BlocklistSet::parse(GetParam().list);
    ASSERT_TRUE(set);
    EXPECT_EQ(isBlocked(*set, GetParam().name), GetParam().blocked) << GetParam().name;
}

// Worked rows: "badexample.com" fails because the character before "example.com" is not a dot. A
// trailing dot is never stripped, on either side. Text after a name on the same line stops that
// line from yielding "example.com". An entry with a leading dot still matches "x..example.com" by
// plain suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, BlocklistMatching,
    ::testing::Values(
        MatchCase{"example.com", "example.com", true}, MatchCase{"example.com", "ads.example.com", true},
        MatchCase{"example.com", "a.b.example.com", true}, MatchCase{"example.com", "badexample.com", false},
        MatchCase{"example.com", "example.com.au", false}, MatchCase{"example.com", "example.co", false},
        MatchCase{"example.com", "com", false}, MatchCase{"example.com", "", false},
        MatchCase{"example.com", "ADS.Example.COM", true}, MatchCase{"example.com", "example.com.", false},
        MatchCase{"example.com", "x..example.com", true}, MatchCase{"com", "com", true},
        MatchCase{"com", "anything.com", true}, MatchCase{"com", "a.b.c.com", true},
        MatchCase{"com", "comx", false}, MatchCase{"com", "com.au", false},
        MatchCase{"  Example.COM\t", "example.com", true}, MatchCase{"example.com.", "example.com", false},
        MatchCase{"example.com.", "a.example.com", false},
        MatchCase{"example.com # note", "example.com", false},
        MatchCase{"www.example.com", "example.com", false},
        MatchCase{"www.example.com", "a.www.example.com", true},
        MatchCase{".example.com", "x..example.com", true}, MatchCase{"# example.com", "example.com", false}));

TEST(BlocklistSet, DuplicatesCollapseToTheFirst) {
    // Four lines, with "\r\n" and surrounding space accepted, give two entries. Each keeps the
    // position of its first appearance, and contains matches exactly, not names below an entry.
    const auto set = BlocklistSet::parse("Example.com\nb.com\r\nexample.com\n  EXAMPLE.COM \t\n");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 2u);
    EXPECT_EQ(set->entries(), (std::vector<std::string_view>{"example.com", "b.com"}));
    EXPECT_EQ(set->entry(1), "b.com");
    EXPECT_TRUE(set->contains("example.com"));
    EXPECT_TRUE(set->contains("B.COM"));
    EXPECT_FALSE(set->contains("a.example.com"));
}

TEST(BlocklistSet, LongEntriesKeepTheirWholeText) {
    // A 300-character entry is kept whole: subdomains of it match, but dropping its first
    // character does not.
    const std::string longEntry(300, 'x');
    const auto set = BlocklistSet::parse("a.com\n" + longEntry + "\nb.com");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->entries(), (std::vector<std::string_view>{"a.com", longEntry, "b.com"}));
    EXPECT_TRUE(isBlocked(*set, "sub." + longEntry));
    EXPECT_FALSE(set->contains(longEntry.substr(1)));
}

// More labels than the lookup batches at once.
TEST(BlocklistSet, NamesWithManyLabels) {
    // The 40 labels added in front of "deep.test" go past one batch of labels. The last name lacks
    // the label "a", so its tail "b...t" is no entry and it is not blocked.
    const auto set = BlocklistSet::parse("deep.test\na.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t\n");
    ASSERT_TRUE(set);
    std::string name = "deep.test";
    for (int i = 0; i < 40; ++i) name = "l" + std::to_string(i) + "." + name;
    EXPECT_TRUE(isBlocked(*set, name));
    EXPECT_TRUE(isBlocked(*set, "z.y.x.w.v.u.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t"));
    EXPECT_FALSE(isBlocked(*set, "z.y.x.w.v.u.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t"));
}

TEST(BlocklistSet, InvalidUtf8IsAbsentAndEmptyTextIsAnEmptySet) {
    // A single bad byte anywhere rejects the whole text, while text of only comments and blank
    // lines is a valid empty set, as is a default-constructed one.
    EXPECT_FALSE(BlocklistSet::parse("a.com\n\xC3\n"));
    const auto empty = BlocklistSet::parse("# nothing\n\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(isBlocked(*empty, "a.com"));
    EXPECT_FALSE(isBlocked(BlocklistSet{}, "a.com"));
}

// A large list checked against a plain reference set, including the paths where the table has to grow
// (no "\n" to size it by) and where comments leave it roomier than needed.
TEST(BlocklistSet, LargeListsAgreeWithAReferenceSet) {
    // A fixed seed makes the lists the same on every run. Random names can repeat, so counts are
    // compared against the reference set's size and not against 20000.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    auto label = [&](int length) {
        std::string s;
        for (int i = 0; i < length; ++i) s.push_back(static_cast<char>(letter(random)));
        return s;
    };
    std::unordered_set<std::string> reference;
    std::string lf, cr, commented;
    for (int i = 0; i < 20000; ++i) {
        // First labels are 3 to 11 letters long and second labels 2 to 4, which cycles entry
        // lengths through the loop.
        const std::string entry = label(3 + i % 9) + "." + label(2 + i % 3);
        reference.insert(entry);
        lf += entry + "\n";
        cr += entry + "\r";
        commented += "# comment " + std::to_string(i) + "\n\n" + entry + "\n";
    }
    // The same entries are tried three ways: ended by "\n", ended by "\r" only, and interleaved
    // with comment and blank lines.
    for (const std::string* text : {&lf, &cr, &commented}) {
        const auto set = BlocklistSet::parse(*text);
        ASSERT_TRUE(set);
        ASSERT_EQ(set->size(), reference.size());
        std::size_t textBytes = 0;
        for (const auto& entry : reference) {
            textBytes += entry.size();
            ASSERT_TRUE(set->contains(entry)) << entry;
            ASSERT_TRUE(isBlocked(*set, "www." + entry));
        }
        // Apart from the entries' own text, the set may spend fewer than 40 bytes per entry.
        EXPECT_LT(set->memoryBytes() - textBytes, 40 * set->size());
        // The generator continues from where it was, so these names are mostly new, and contains
        // must say no to those and yes to any that happen to repeat.
        for (int i = 0; i < 20000; ++i) {
            const std::string name = label(3 + i % 9) + "." + label(2 + i % 3);
            ASSERT_EQ(set->contains(name), reference.count(name) == 1) << name;
        }
    }
}

// --- several lists in one set ---

TEST(BlocklistSetLists, UnionWithEachListKeptApartForTheNextSet) {
    BlocklistSetBuilder builder(8, 64);
    // "A.TEST" repeats "a.test" within the first list, so that list keeps two entries.
    // "shared.test" stays in both lists yet is counted once in the set's size, which gives 3.
    ASSERT_EQ(builder.addText("a.test\nshared.test\nA.TEST\n"), BlocklistSetBuilder::Result::added);
    ASSERT_EQ(builder.addText("shared.test\nb.test\nshared.test\n"), BlocklistSetBuilder::Result::added);
    // Text that is not UTF-8 adds no list, so "c.test" is not blocked and listCount stays at 2.
    EXPECT_EQ(builder.addText("c.test\n\xFF"), BlocklistSetBuilder::Result::notUtf8);  // adds no list
    const BlocklistSet first = std::move(builder).finish();
    EXPECT_EQ(first.size(), 3u);  // distinct over both
    ASSERT_EQ(first.listCount(), 2u);
    EXPECT_EQ(first.entries(0), (std::vector<std::string_view>{"a.test", "shared.test"}));
    EXPECT_EQ(first.entries(1), (std::vector<std::string_view>{"shared.test", "b.test"}));
    EXPECT_TRUE(isBlocked(first, "x.b.test"));
    EXPECT_FALSE(isBlocked(first, "c.test"));

    // The next set: the second list copied, the first replaced.
    BlocklistSetBuilder next(8, 64);
    // addList copies list 1 of the earlier set, which becomes list 0 here; the text added after it
    // becomes list 1.
    ASSERT_EQ(next.addList(first, 1), BlocklistSetBuilder::Result::added);
    ASSERT_EQ(next.addText("c.test"), BlocklistSetBuilder::Result::added);
    const BlocklistSet second = std::move(next).finish();
    EXPECT_EQ(second.entries(0), first.entries(1));
    EXPECT_EQ(second.listSize(1), 1u);
    EXPECT_TRUE(isBlocked(second, "shared.test"));
    EXPECT_FALSE(isBlocked(second, "a.test"));
    EXPECT_TRUE(isBlocked(second, "www.C.test"));
}

TEST(BlocklistSetLists, StopFlagEndsTheBuildAtOnce) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "n" + std::to_string(i) + ".test\n";
    // The flag is already set, so both calls return stopped, the second one included.
    std::atomic<bool> stop{true};
    BlocklistSetBuilder builder(5000, text.size(), &stop);
    EXPECT_EQ(builder.addText(text), BlocklistSetBuilder::Result::stopped);
    EXPECT_EQ(builder.addText("a.test"), BlocklistSetBuilder::Result::stopped);
}

}  // namespace
}  // namespace hushgate::proxy
