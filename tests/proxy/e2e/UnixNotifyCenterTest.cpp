/*
 * Exercises the notify center end to end over a real datagram socket in a temporary folder: each
 * test creates the center, registers observers, runs its io_context on a background thread and
 * posts names with postUnixNotification. Callbacks append to one process-wide Deliveries record,
 * which the test thread waits on under a mutex with a three-second bound. Tests stop the io thread
 * before reading that record, so no callback can still write to it, and close the center
 * afterwards. The remaining tests check the socket file's type and mode, stale and foreign files
 * at the path, and removal on close.
 */
#include "UnixNotifyCenter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "TestFiles.h"

namespace hushgate::proxy {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// What the callbacks saw, in order.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<void*, std::string>> seen;

    // The callback gets no context but the observer pointer, so it records into the single static
    // instance. It runs on the io thread, hence the lock, and each record wakes waitFor. Posts
    // over the socket carry only a name, so object and user info are expected to be null.
    static void callback(NotifyCenter*, void* observer, std::string_view name, const void* object,
                         const void* userInfo) {
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(userInfo, nullptr);
        auto& self = instance();
        std::lock_guard lock(self.mutex);
        self.seen.emplace_back(observer, std::string(name));
        self.changed.notify_all();
    }
    static Deliveries& instance() {
        static Deliveries deliveries;
        return deliveries;
    }
    // True once at least count deliveries arrived; false after three seconds without them, which
    // the tests turn into a failed assertion instead of a hang.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 3s, [&] { return seen.size() >= count; });
    }
};

class UnixNotifyCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No io thread runs yet, so clearing without the lock cannot race a callback; without the
        // clear, the shared record would carry deliveries over from an earlier test.
        Deliveries::instance().seen.clear();
        // The socket sits two folders below the temporary folder, and those folders do not exist
        // yet, so creating the center has to make them.
        path = folder.file("run/hushgate/notify.sock");
    }
    // Harmless when a test already stopped the thread or never started it, since join happens only
    // on a joinable thread.
    void TearDown() override { stop(); }

    std::unique_ptr<UnixNotifyCenter> create() {
        std::string error;
        auto center = UnixNotifyCenter::create(io, path, error);
        EXPECT_TRUE(center) << error;
        return center;
    }
    // In every test, observers are registered before this call, so the registry is complete before
    // any post is handled.
    void run(UnixNotifyCenter& center) {
        center.start();
        thread = std::thread([this] {
            // Keeps io.run from returning while no handler is pending, so the thread lives until
            // stop.
            auto work = asio::make_work_guard(io);
            io.run();
        });
    }
    void stop() {
        // io.stop makes run return even with the work guard alive; the join then guarantees that
        // no callback runs afterwards.
        io.stop();
        if (thread.joinable()) thread.join();
    }

    TempFolder folder;
    std::string path;
    asio::io_context io;
    std::thread thread;
    // Distinct ints whose addresses serve as observer identities.
    int first = 1, second = 2, sentinel = 3;
};

TEST_F(UnixNotifyCenterTest, PostReachesTheObserversOfThatNameOnly) {
    auto center = create();
    center->addObserver(&first, &Deliveries::callback, "com.tarnwick.hushgate.blocklistUpdated");
    center->addObserver(&second, &Deliveries::callback, "com.tarnwick.hushgate.other");
    run(*center);

    ASSERT_TRUE(postUnixNotification(path, "com.tarnwick.hushgate.blocklistUpdated"));
    ASSERT_TRUE(postUnixNotification(path, "com.tarnwick.hushgate.other"));
    // Both deliveries must arrive before stopping; the expected list also checks that deliveries
    // follow the order of posting.
    ASSERT_TRUE(Deliveries::instance().waitFor(2));
    stop();
    const std::vector<std::pair<void*, std::string>> expected = {
        {&first, "com.tarnwick.hushgate.blocklistUpdated"}, {&second, "com.tarnwick.hushgate.other"}};
    EXPECT_EQ(Deliveries::instance().seen, expected);
    center->close();
}

TEST_F(UnixNotifyCenterTest, RemovedObserversAndUnobservedPostsAreDropped) {
    auto center = create();
    center->addObserver(&first, &Deliveries::callback, "name");
    // The removal happens before start, so the later post of "name" must find no observer.
    center->removeEveryObserver(&first);
    center->addObserver(&sentinel, &Deliveries::callback, "sentinel");
    run(*center);

    ASSERT_TRUE(postUnixNotification(path, "name"));
    ASSERT_TRUE(postUnixNotification(path, "nobody.listens"));
    // A trailing newline makes a different name, so this post reaches nobody.
    ASSERT_TRUE(postUnixNotification(path, "name\n"));    // the payload is the whole name
    ASSERT_TRUE(postUnixNotification(path, "sentinel"));  // posts are handled in order
    // Waiting for one delivery suffices: the sentinel is posted last, so once it arrives the three
    // earlier posts were already handled, and any stray delivery from them would show in the list.
    ASSERT_TRUE(Deliveries::instance().waitFor(1));
    stop();
    const std::vector<std::pair<void*, std::string>> expected = {{&sentinel, "sentinel"}};
    EXPECT_EQ(Deliveries::instance().seen, expected);
    center->close();
}

TEST_F(UnixNotifyCenterTest, CreatesItsFolderAndASocketEveryoneMayPostTo) {
    auto center = create();
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask keeps the permission and special bits, so 0666 means read and write for everyone
    // and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    center->close();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UnixNotifyCenterTest, ReplacesAStaleSocketButNotALiveOne) {
    auto center = create();
    std::string error;
    // While the first center holds the socket, a second create must fail with this message and
    // leave the file in place.
    EXPECT_EQ(UnixNotifyCenter::create(io, path, error), nullptr);
    EXPECT_EQ(error, "notify socket " + path + " is in use by another process");
    EXPECT_TRUE(std::filesystem::exists(path));

    // A socket file whose process has gone.
    center.reset();
    // Binding a Unix socket path succeeds only when nothing exists there, so the assertion below
    // expects destroying the center to have removed its file. Closing the freshly bound socket
    // then leaves a socket file that nobody receives on.
    const int orphan = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(orphan, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(orphan);
    // This create has to replace that stale file; the delivery below shows the new socket is the
    // one bound at the path.
    center = create();
    center->addObserver(&first, &Deliveries::callback, "name");
    run(*center);
    ASSERT_TRUE(postUnixNotification(path, "name"));
    EXPECT_TRUE(Deliveries::instance().waitFor(1));
    stop();
    center->close();
}

TEST_F(UnixNotifyCenterTest, LeavesAFileThatIsNoSocketAlone) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::writeTextFile(path, "keep me");
    std::string error;
    EXPECT_EQ(UnixNotifyCenter::create(io, path, error), nullptr);
    EXPECT_EQ(error, "notify socket path " + path + " exists and is not a socket");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST_F(UnixNotifyCenterTest, CloseLeavesAReplacementSocketInPlace) {
    auto center = create();
    // Another process took the path over (after removing ours).
    std::filesystem::remove(path);
    const int other = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The path now holds a socket the center did not create, and close must leave it there.
    center->close();
    EXPECT_TRUE(std::filesystem::exists(path));
    ::close(other);
}

}  // namespace
}  // namespace hushgate::proxy
