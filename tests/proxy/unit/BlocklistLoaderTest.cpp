// The provider over every list: the console user's, the built-in ones, the administrator's and the
// subscriptions, as one union, each list reloaded on its own.
#include <gtest/gtest.h>

#include "BlocklistSet.h"
#include "DNSProxyProvider.h"
#include "fakes/FakePlatform.h"

namespace hushgate::proxy {
namespace {

// The four places the provider is given for system lists: the built-in lists folder, the file
// naming disabled built-in lists, the administrator's folder and the subscriptions folder; every
// path below lies in one of them.
const SystemListPaths systemPaths{"/usr/share/hushgate/lists", "/etc/hushgate/disabled-lists",
                                  "/etc/hushgate", "/var/lib/hushgate/subscriptions"};
const std::string userList = testing::blocklistPathOf("alice");
const std::string adultList = "/usr/share/hushgate/lists/nsfw.txt";
const std::string dohList = "/usr/share/hushgate/lists/doh.txt";
const std::string adminList = "/etc/hushgate/admin.txt";
const std::string subscription = "/var/lib/hushgate/subscriptions/oisd.txt";

class SystemLists : public ::testing::Test {
protected:
    // Each list gets a name of its own, and "shared.test" appears in both the user's list and the
    // administrator's list, so the union's removal of duplicates can be seen: seven lines, six
    // distinct names.
    void SetUp() override {
        fakes.consoleUser.set("alice");
        fakes.files.put(userList, "user.test\nshared.test\n");
        fakes.files.put(adultList, "adult.test\n");
        fakes.files.put(dohList, "doh.test\n");
        fakes.files.put(adminList, "admin.test\nshared.test\n");
        fakes.files.put(subscription, "sub.test\n");
        create();
    }
    // By default the user list cap comes from LoaderOptions, so only the cap test changes it.
    // create also loads once, so every test starts with one report already made.
    void create(std::size_t userListMaxBytes = LoaderOptions{}.userListMaxBytes) {
        ProviderOptions options;
        options.systemLists = systemPaths;
        options.userListMaxBytes = userListMaxBytes;
        provider = DNSProxyProvider::create(fakes.platform(), options);
        provider->loadBlocklist();
    }
    // Looks up a list by path in the latest status report. When the list is absent it returns a
    // static sentinel whose error is "not reported", so a test can check that a list was dropped
    // by comparing that string.
    const ListStatus& reported(const std::string& path) {
        last = fakes.status.last();
        for (const ListStatus& list : last.lists)
            if (list.path == path) return list;
        static const ListStatus none{ListKind::user, "none", "none", 0, std::nullopt, "not reported", false};
        return none;
    }
    bool blocks(const std::string& name) { return provider->isBlocked(name); }

    testing::FakePlatform fakes;
    std::shared_ptr<DNSProxyProvider> provider;
    BlocklistReport last;
};

TEST_F(SystemLists, EveryListIsInTheUnionAndReported) {
    for (const char* name :
         {"user.test", "shared.test", "adult.test", "www.doh.test", "admin.test", "sub.test"})
        EXPECT_TRUE(blocks(name)) << name;
    EXPECT_FALSE(blocks("other.test"));
    last = fakes.status.last();
    // The lists hold 2 + 1 + 1 + 2 + 1 = 7 lines, but "shared.test" is counted once, which gives
    // 6.
    EXPECT_EQ(last.entries, 6u);
    std::vector<std::tuple<ListKind, std::string, std::size_t, bool>> lists;
    for (const ListStatus& list : last.lists) {
        lists.emplace_back(list.kind, list.name, list.entries, list.enabled);
        EXPECT_EQ(list.error, "") << list.path;
        EXPECT_TRUE(list.loadedAt) << list.path;
    }
    // Reports come in a fixed order: the user's list, then the built-in lists ("doh" before
    // "nsfw"), then the administrator's, then the subscriptions.
    EXPECT_EQ(lists, (std::vector<std::tuple<ListKind, std::string, std::size_t, bool>>{
                         {ListKind::user, "alice", 2, true},
                         {ListKind::builtin, "doh", 1, true},
                         {ListKind::builtin, "nsfw", 1, true},
                         {ListKind::admin, "admin", 2, true},
                         {ListKind::subscription, "oisd", 1, true}}));
    // The user's file is held to its owner; the others to root or the proxy.
    const auto paths = fakes.files.askedPaths();
    const auto trusts = fakes.files.askedTrusts();
    // askedPaths and askedTrusts are parallel records of each file request, so index i pairs a
    // path with the trust level it was read under.
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(trusts[i], paths[i] == userList ? FileTrust::user : FileTrust::system) << paths[i];
}

TEST_F(SystemLists, EmptiedUserListLeavesTheOthersInForce) {
    fakes.files.put(userList, "");
    provider->loadBlocklist();
    EXPECT_FALSE(blocks("user.test"));
    for (const char* name : {"shared.test", "adult.test", "doh.test", "admin.test", "sub.test"})
        EXPECT_TRUE(blocks(name)) << name;
    EXPECT_EQ(reported(userList).entries, 0u);
}

// A second load with nothing changed reads no file and keeps the very same set, since
// blockedDomains compares equal. The report count is 2: one from create in SetUp and one from this
// load.
TEST_F(SystemLists, UnchangedFilesAreNotReadAgainNorTheSetRebuilt) {
    const int reads = fakes.files.reads();
    const auto before = provider->blockedDomains();
    provider->loadBlocklist();
    EXPECT_EQ(fakes.files.reads(), reads);
    EXPECT_EQ(provider->blockedDomains(), before);
    EXPECT_EQ(fakes.status.reports().size(), 2u);  // still one report per attempt

    // Changing one file must re-read only that file, while the administrator's entries stay in the
    // rebuilt union.
    fakes.files.put(subscription, "sub2.test\n");
    provider->loadBlocklist();
    EXPECT_EQ(fakes.files.reads(), reads + 1);  // that file alone
    EXPECT_TRUE(blocks("sub2.test"));
    EXPECT_FALSE(blocks("sub.test"));
    EXPECT_TRUE(blocks("admin.test"));
}

// fix defaults to a no-op. Only the folder case needs it, because putting new content into the
// file does not make the folder readable again.
struct FailedListCase {
    const char* label;
    void (*change)(testing::FakeFileReader&);
    const char* error;
    void (*fix)(testing::FakeFileReader&) = [](auto&) {};
};

class SystemListThatFails : public SystemLists, public ::testing::WithParamInterface<FailedListCase> {};

// While the administrator's list fails it keeps its last good two entries and reports the error,
// and the subscription changed in the same load is still replaced.
TEST_P(SystemListThatFails, KeepsItsEntriesWhileTheOthersReload) {
    GetParam().change(fakes.files);
    fakes.files.put(subscription, "sub2.test\n");
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("admin.test"));
    EXPECT_TRUE(blocks("sub2.test"));
    EXPECT_EQ(reported(adminList).error, GetParam().error);
    EXPECT_EQ(reported(adminList).entries, 2u);

    GetParam().fix(fakes.files);
    fakes.files.put(adminList, "admin2.test\n");  // fixed: read again
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("admin2.test"));
    EXPECT_FALSE(blocks("admin.test"));
    EXPECT_EQ(reported(adminList).error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SystemListThatFails,
    ::testing::Values(
        FailedListCase{"unreadable", [](auto& f) { f.putUnreadable(adminList); }, "cannot be read"},
        FailedListCase{"writableByOthers", [](auto& f) { f.putUnsafe(adminList, "x.test\n"); },
                       "writable by others"},
        FailedListCase{"notUtf8", [](auto& f) { f.put(adminList, "x.test\n\xC3"); }, "not UTF-8"},
        FailedListCase{"folderUnreadable", [](auto& f) { f.makeFolderUnreadable("/etc/hushgate"); },
                       "folder cannot be read", [](auto& f) { f.makeFolderReadable("/etc/hushgate"); }}),
    [](const auto& row) { return std::string(row.param.label); });

// A deleted system list leaves the union and the report entirely, which is why the sentinel's "not
// reported" comes back for it.
TEST_F(SystemLists, DeletedSystemListIsDropped) {
    fakes.files.remove(adminList);
    provider->loadBlocklist();
    EXPECT_FALSE(blocks("admin.test"));
    EXPECT_TRUE(blocks("shared.test"));  // the user's still
    EXPECT_EQ(reported(adminList).error, "not reported");
}

// The disabled-lists file names built-in lists by name, one per line, and skips the "#" line. A
// disabled list is still reported, but with enabled false and 0 entries.
TEST_F(SystemLists, DisabledBuiltInListIsOffUntilTurnedOnAgain) {
    fakes.files.put(systemPaths.disabledListsFile, "# off\ndoh\n");
    provider->loadBlocklist();
    EXPECT_FALSE(blocks("doh.test"));
    EXPECT_TRUE(blocks("adult.test"));
    EXPECT_FALSE(reported(dohList).enabled);
    EXPECT_EQ(reported(dohList).entries, 0u);

    fakes.files.put(systemPaths.disabledListsFile, "");
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("doh.test"));
    EXPECT_TRUE(reported(dohList).enabled);
}

// A disabled-lists file that others can write is ignored as a whole, so both built-in lists stay
// on.
TEST_F(SystemLists, DisabledListsFileWritableByOthersTurnsNothingOff) {
    fakes.files.putUnsafe(systemPaths.disabledListsFile, "doh\nnsfw\n");
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("doh.test"));
    EXPECT_TRUE(blocks("adult.test"));
}

// With a 40-byte cap, 41 bytes of comment is "too large" and alice's earlier entries stay in
// force. The 111-byte administrator's file passes because system lists have no such cap.
TEST_F(SystemLists, UserListOverItsCapKeepsItsEntriesAndSystemListsHaveNoSuchCap) {
    create(40);
    fakes.files.put(userList, std::string(41, '#'));
    fakes.files.put(adminList, "admin.test\n" + std::string(100, '#'));
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("user.test"));
    EXPECT_EQ(reported(userList).error, "too large");
    EXPECT_EQ(reported(adminList).error, "");
}

// "loginwindow" is no user, so alice's list stays in force. A real new console user's list then
// replaces hers and is reported under that user's name.
TEST_F(SystemLists, NewConsoleUsersListReplacesTheLastOnesAndGreeterKeepsIt) {
    fakes.files.put(testing::blocklistPathOf("bob"), "bob.test\n");
    fakes.consoleUser.set("loginwindow");
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("user.test"));
    fakes.consoleUser.set("bob");
    provider->loadBlocklist();
    EXPECT_TRUE(blocks("bob.test"));
    EXPECT_FALSE(blocks("user.test"));
    EXPECT_EQ(reported(testing::blocklistPathOf("bob")).name, "bob");
}

// Once stopped, a load neither reads the changed file nor adds a report.
TEST_F(SystemLists, StoppedProviderLoadsNothing) {
    provider->stopProxyWithReason(0, nullptr);
    fakes.files.put(adminList, "admin2.test\n");
    const auto reports = fakes.status.reports().size();
    provider->loadBlocklist();
    EXPECT_FALSE(blocks("admin2.test"));
    EXPECT_EQ(fakes.status.reports().size(), reports);
}

}  // namespace
}  // namespace hushgate::proxy
