// The daemon reads a blocklist from a folder its user controls. Whatever the user puts in the file's
// place (a link, someone else's file, a pipe, a file too large to be a list), the list in force stays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "FakePlatform.h"
#include "RunningDaemon.h"
#include "SafeFileReader.h"
#include "ScriptedUpstream.h"
#include "TestFiles.h"

namespace hushgate::proxy {
namespace {

constexpr uid_t listOwner = 65534;  // nobody: the user whose folder it is, in these tests

class ProxyFileSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another owner";
        reader = std::make_unique<SafeFileReader>([this](const std::string& file) -> std::optional<uid_t> {
            if (file.starts_with(folder.path().string())) return listOwner;
            return std::nullopt;
        });
        options.blocklistPath = path;
        provider = DNSProxyProvider::create({*reader, fake.consoleUser, fake.notifyCenter, fake.upstream}, options);
        writeOwned(path, "old.test\n", listOwner);
        provider->startProxyWithOptions(nullptr);
        ASSERT_TRUE(provider->isBlocked("old.test"));
    }

    static void writeOwned(const std::string& file, const std::string& text, uid_t owner) {
        test::writeTextFile(file, text);
        ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    }
    void expectOldListInForce() {
        provider->loadBlocklist();
        EXPECT_TRUE(provider->isBlocked("old.test"));
        EXPECT_FALSE(provider->isBlocked("new.test"));
    }

    test::TempFolder folder;
    const std::string path = folder.file("blocklist.txt");
    std::unique_ptr<SafeFileReader> reader;
    testing::FakePlatform fake;
    ProviderOptions options;
    std::shared_ptr<DNSProxyProvider> provider;
};

TEST_F(ProxyFileSafetyTest, SymbolicLinkIsNotFollowed) {
    writeOwned(folder.file("elsewhere.txt"), "new.test\n", listOwner);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(folder.file("elsewhere.txt"), path);
    expectOldListInForce();
}

TEST_F(ProxyFileSafetyTest, FileOfAnotherOwnerIsIgnored) {
    writeOwned(path, "new.test\n", 0);
    expectOldListInForce();
}

TEST_F(ProxyFileSafetyTest, HardLinkToAnotherOwnersFileIsIgnored) {
    writeOwned(folder.file("root-owned.txt"), "new.test\n", 0);
    std::filesystem::remove(path);
    std::filesystem::create_hard_link(folder.file("root-owned.txt"), path);
    expectOldListInForce();
}

TEST_F(ProxyFileSafetyTest, PipeInPlaceOfTheFileDoesNotBlockTheReload) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), listOwner, listOwner), 0);
    expectOldListInForce();  // returns: a pipe with no writer is never waited on
}

TEST_F(ProxyFileSafetyTest, FolderInPlaceOfTheFileIsIgnored) {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    expectOldListInForce();
}

TEST_F(ProxyFileSafetyTest, FileTooLargeToBeAListIsRefusedWithoutReadingIt) {
    // Sparse: 64 GiB of nothing on disk. Reading it whole would take more memory than the machine has.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
    expectOldListInForce();
}

// The same file in front of the running daemon: it stays up and keeps the list it had.
TEST(DaemonFileSafety, HugeSparseListIsRefusedAndTheDaemonStaysUp) {
    test::RunningDaemon daemon("old.test\n", test::closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    ASSERT_EQ(::truncate(daemon.blocklistPath().c_str(), off_t{64} << 30), 0);
    daemon.postReload();
    const test::Bytes query = test::makeQuery(9, "www.old.test", 1);
    EXPECT_EQ(test::exchangeUdp(daemon.address(), query), test::expectedBlockedReply(query));
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(ProxyFileSafetyTest, OwnersOwnRegularFileIsRead) {
    writeOwned(path, "new.test\n", listOwner);
    provider->loadBlocklist();
    EXPECT_TRUE(provider->isBlocked("new.test"));
    EXPECT_FALSE(provider->isBlocked("old.test"));
}

}  // namespace
}  // namespace hushgate::proxy
