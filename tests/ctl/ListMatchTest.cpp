/*
 * Tests for how ctl explains a name's blocking: which list entry matches, whether a name is the
 * canary, which lists are found on disk and in what order, and how checkName separates hits in
 * enabled lists from hits in disabled ones.
 */
#include "ListMatch.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hushgate::ctl {
namespace {

// The label doubles as the generated test name; an empty entry means the name must not be blocked
// at all.
struct EntryCase {
    const char* label;
    std::string list;
    std::string name;
    std::optional<std::string> entry;
};

class ListEntry : public testing::TestWithParam<EntryCase> {};

// matchingEntry and the proxy's isBlocked must agree, so the entry ctl reports is always one that
// really blocks the name.
TEST_P(ListEntry, IsTheOneThatMakesTheProxyBlock) {
    const auto set = proxy::BlocklistSet::parse(GetParam().list);
    ASSERT_TRUE(set);
    EXPECT_EQ(matchingEntry(*set, GetParam().name), GetParam().entry);
    EXPECT_EQ(proxy::isBlocked(*set, GetParam().name), GetParam().entry.has_value());
}

// Entries match the name itself or any name below it at a dot boundary, and the most specific
// parent wins; badexample.com is not below example.com. Entries are lower-cased and trimmed of
// spaces and CRLF, and lines starting with # are skipped.
INSTANTIATE_TEST_SUITE_P(
    Entries, ListEntry,
    testing::Values(EntryCase{"itself", "example.com\n", "example.com", "example.com"},
                    EntryCase{"below", "example.com\n", "a.b.example.com", "example.com"},
                    EntryCase{"nearest_parent", "example.com\nb.example.com\n", "a.b.example.com",
                              "b.example.com"},
                    EntryCase{"label_boundary", "example.com\n", "badexample.com", std::nullopt},
                    EntryCase{"parent_not_blocked_by_child", "a.example.com\n", "example.com", std::nullopt},
                    EntryCase{"entry_upper_case", "Example.COM\n", "www.example.com", "example.com"},
                    EntryCase{"comment_is_no_entry", "# example.com\n", "example.com", std::nullopt},
                    EntryCase{"padded_crlf_entry", "  example.com \r\n", "example.com", "example.com"}),
    [](const testing::TestParamInfo<EntryCase>& param) { return std::string(param.param.label); });

// Matching ignores case and respects label boundaries in the same way as list entries.
TEST(CanaryName, CoversTheNameAndEveryNameBelowIt) {
    const std::string canary = "use-application-dns.net";
    EXPECT_TRUE(isCanaryName("use-application-dns.net", canary));
    EXPECT_TRUE(isCanaryName("x.USE-application-dns.net", canary));
    EXPECT_FALSE(isCanaryName("notuse-application-dns.net", canary));
    EXPECT_FALSE(isCanaryName("application-dns.net", canary));
}

// Builds a scratch tree holding two built-in lists (one of them disabled), the admin list and one
// subscription with its state file.
TEST(ListsOnDisk, AreTheBuiltInAdminAndSubscriptionListsWithDisabledOnesOff) {
    test::ScratchFolder folder;
    update::SystemPaths paths{folder.file("etc"), folder.file("state"), folder.file("run"),
                              folder.file("lists"), folder.file("policies")};
    test::writeFile(folder.file("lists/doh.txt"), "dns.example\n");
    test::writeFile(folder.file("lists/nsfw.txt"), "adult.example\n");
    test::writeFile(paths.disabledLists(), "doh\n");
    test::writeFile(paths.adminList(), "admin.example\n");
    // The subscription is named by the first word of its line in subscriptions.conf, and its list
    // is read from state/subscriptions/<name>.txt.
    test::writeFile(folder.file("etc/subscriptions.conf"), "family https://example.org/x\n");
    test::writeFile(folder.file("state/subscriptions/family.txt"), "family.example\n");
    test::writeFile(folder.file("state/subscriptions/family.state.json"), "{}\n");

    const auto lists = listsOnDisk(paths);

    // Four lists and not five: the subscription's state.json beside its list is not read as a
    // list. The order is built-in lists, then admin, then subscriptions.
    ASSERT_EQ(lists.size(), 4u);
    // doh is listed in disabledLists, so it appears with enabled false while nsfw stays on.
    EXPECT_EQ(lists[0], (ListSource{"builtin", "doh", folder.file("lists/doh.txt"), false}));
    EXPECT_EQ(lists[1], (ListSource{"builtin", "nsfw", folder.file("lists/nsfw.txt"), true}));
    EXPECT_EQ(lists[2], (ListSource{"admin", "admin", paths.adminList(), true}));
    EXPECT_EQ(lists[3],
              (ListSource{"subscription", "family", folder.file("state/subscriptions/family.txt"), true}));

    // A match only in a disabled list goes into offHits and does not block the name.
    const CheckResult off = checkName("www.dns.example", lists, "use-application-dns.net");
    EXPECT_FALSE(off.blocked());
    ASSERT_EQ(off.offHits.size(), 1u);
    EXPECT_EQ(off.offHits[0].entry, "dns.example");
    const CheckResult on = checkName("family.example", lists, "use-application-dns.net");
    ASSERT_EQ(on.hits.size(), 1u);
    EXPECT_EQ(on.hits[0].list.name, "family");
}

}  // namespace
}  // namespace hushgate::ctl
