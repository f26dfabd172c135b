// Reloads under a hostile local user: anyone may post to the notify socket and write their own list.
// A flood of posts, or a list over the size cap, must leave the daemon answering, its descriptors and
// memory near their baseline, and SIGTERM still ends it at once.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "RunningDaemon.h"
#include "ScriptedUpstream.h"
#include "TestFiles.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view reloadName = "com.tarnwick.hushgate.blocklistUpdated";

std::string bigList(int entries, const std::string& extra = {}) {
    std::string text = "old.test\n" + extra;
    for (int i = 0; i < entries; ++i) text += "n" + std::to_string(i) + ".flood-list.test\n";
    return text;
}

std::optional<nlohmann::json> readStatus(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    try {
        return nlohmann::json::parse(file);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Polls the status file, within a bound, until its user list satisfies `done`.
bool waitForUserList(const RunningDaemon& daemon, const std::function<bool(const nlohmann::json&)>& done) {
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        const auto status = readStatus(daemon.statusPath());
        if (status && !(*status)["lists"].empty() && done((*status)["lists"][0])) return true;
    }
    return false;
}

// Sends `count` posts as fast as the socket takes them; rewrites the list (a new modification time,
// so each load has real work) every `rewriteEvery` posts. Gives the posts sent.
int flood(RunningDaemon& daemon, int count, int rewriteEvery, const std::string& list) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = daemon.notifySocketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // A full queue waits for the daemon to drain it; a busy machine may take a while.
    const auto deadline = Clock::now() + 60s;
    int sent = 0;
    while (sent < count && Clock::now() < deadline) {
        if (rewriteEvery > 0 && sent % rewriteEvery == 0) writeTextFile(daemon.blocklistPath(), list);
        if (::send(fd, reloadName.data(), reloadName.size(), 0) == static_cast<ssize_t>(reloadName.size())) {
            ++sent;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return sent;
}

bool answersBlocked(const RunningDaemon& daemon, const std::string& name) {
    const Bytes query = makeQuery(7, name, 1);
    return exchangeUdp(daemon.address(), query) == expectedBlockedReply(query);
}

TEST(ReloadFlood, HundredThousandPostsLeaveTheDaemonAnsweringAndLean) {
    const std::string list = bigList(200000);
    RunningDaemon daemon(list, closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    ASSERT_TRUE(answersBlocked(daemon, "www.old.test"));
    const int descriptors = openDescriptors(daemon.pid());
    const long rss = residentKiB(daemon.pid());

    EXPECT_EQ(flood(daemon, 100000, 25000, list), 100000);
    // The last rewrite adds a name: once it is in force the daemon has caught up.
    writeTextFile(daemon.blocklistPath(), bigList(200000, "last.test\n"));
    daemon.postReload();
    ASSERT_TRUE(waitForUserList(daemon, [](const auto& user) { return user["entries"] == 200002; }));

    EXPECT_TRUE(answersBlocked(daemon, "www.last.test"));
    EXPECT_TRUE(answersBlocked(daemon, "n199999.flood-list.test"));
    EXPECT_LE(openDescriptors(daemon.pid()), descriptors);
    // The set is rebuilt whole on each load: afterwards only one is held.
    if (memoryIsMeasurable) EXPECT_LT(residentKiB(daemon.pid()), rss + 8 * 1024);
    EXPECT_TRUE(daemon.running());
}

TEST(ReloadFlood, SigtermEndsTheDaemonWithinASecondAfterABurst) {
    const std::string list = bigList(200000);
    RunningDaemon daemon(list, closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    EXPECT_EQ(flood(daemon, 100000, 10000, list), 100000);
    const auto start = Clock::now();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ReloadFlood, ListOverTheCapIsRefusedWithoutGrowingTheDaemon) {
    RunningDaemon daemon("old.test\n", closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    ASSERT_TRUE(answersBlocked(daemon, "www.old.test"));
    const int descriptors = openDescriptors(daemon.pid());
    const long rss = residentKiB(daemon.pid());

    // Real names, one byte over the 16 MiB cap: it would parse, if it were read.
    std::string text = "new.test\n";
    for (int i = 0; text.size() <= (std::size_t{16} << 20); ++i)
        text += "n" + std::to_string(i) + ".over-cap.test\n";
    text.resize((std::size_t{16} << 20) + 1, '#');
    writeTextFile(daemon.blocklistPath(), text);
    daemon.postReload();
    ASSERT_TRUE(waitForUserList(daemon, [](const auto& user) { return user["error"] == "too large"; }));

    EXPECT_TRUE(answersBlocked(daemon, "www.old.test"));
    EXPECT_FALSE(answersBlocked(daemon, "new.test"));
    EXPECT_EQ(openDescriptors(daemon.pid()), descriptors);
    if (memoryIsMeasurable) EXPECT_LT(residentKiB(daemon.pid()), rss + 4 * 1024);
    EXPECT_TRUE(daemon.running());
}

}  // namespace
}  // namespace hushgate::test
