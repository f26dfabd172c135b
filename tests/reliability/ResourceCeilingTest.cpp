// The daemon's ceilings from outside: more TCP clients than it keeps sessions for, a stop while much is
// queued, and a blocked reply too long for a TCP length prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "RunningDaemon.h"
#include "ScriptedUpstream.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;

constexpr int sessionCeiling = 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto stopBound = 3s;  // everything runs several times slower
#else
constexpr auto stopBound = 1s;
#endif

// 1,300 connections, opened one after the other, each asking one query every two seconds (well within
// the idle time-out, so none of them would be closed for idling): the daemon keeps 1,024 sessions and
// closes the ones that have waited longest, serves everyone else meanwhile, and returns to its baseline
// once the clients are gone.
TEST(TcpSessionCeiling, SlowClientsBeyondTheCeilingCloseTheLongestIdleFirst) {
    ScriptedUpstream upstream(ScriptedUpstream::Behaviour::answer);
    RunningDaemon daemon("blocked.test\n", upstream.port());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    const Bytes blocked = makeQuery(1, "blocked.test", 1);
    ASSERT_EQ(exchangeUdp(daemon.address(), blocked), expectedBlockedReply(blocked));
    const int baseline = openDescriptors(daemon.pid());
    const long baselineKiB = residentKiB(daemon.pid());

    constexpr int clients = sessionCeiling + 276;
    std::vector<std::unique_ptr<TcpClient>> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<TcpClient>(daemon.address()));
        ASSERT_TRUE(connections.back()->sendMessage(blocked)) << "client " << i;
        ASSERT_EQ(connections.back()->receiveMessage(), expectedBlockedReply(blocked)) << "client " << i;
    }
    const int peak = openDescriptors(daemon.pid());

    // Three rounds of one query per open connection, two seconds apart.
    std::vector<bool> open(clients, true);
    std::chrono::milliseconds slowestOther{0};
    for (int round = 0; round < 3; ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        for (int i = 0; i < clients; ++i) {
            if (!open[static_cast<std::size_t>(i)]) continue;
            const Bytes query = makeQuery(static_cast<std::uint16_t>(i), "n.blocked.test", 1);
            open[static_cast<std::size_t>(i)] =
                connections[static_cast<std::size_t>(i)]->sendMessage(query) &&
                connections[static_cast<std::size_t>(i)]->receiveMessage(2000ms) ==
                    expectedBlockedReply(query);
        }
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(exchangeUdp(daemon.address(), blocked, 1000ms), expectedBlockedReply(blocked));
        slowestOther = std::max(slowestOther, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - asked));
        std::this_thread::sleep_until(roundStart + 2s);
    }
    const auto stillOpen = std::count(open.begin(), open.end(), true);
    const auto lastClosed =
        clients - 1 - static_cast<int>(std::find(open.rbegin(), open.rend(), false) - open.rbegin());
    const long loadedKiB = residentKiB(daemon.pid());
    connections.clear();
    const int settled = settleDescriptors(daemon.pid(), baseline, 5s);
    const long settledKiB = settleResident(daemon.pid(), baselineKiB + residentSlackKiB, 3s);
    std::cout << "[ figures  ] descriptors: baseline " << baseline << ", peak " << peak << ", after "
              << settled << "; RSS KiB: baseline " << baselineKiB << ", loaded " << loadedKiB << ", after "
              << settledKiB << "; connections still served " << stillOpen << " of " << clients
              << ", the last closed #" << lastClosed << "; slowest other client " << slowestOther.count()
              << " ms" << std::endl;

    EXPECT_LE(peak, baseline + sessionCeiling + 4);
    EXPECT_EQ(stillOpen, sessionCeiling);
    // Opened, answered and so idle in turn: the first ones were closed, every later one served (give or
    // take the order in which the daemon's two threads marked neighbours idle).
    EXPECT_LT(lastClosed, clients - sessionCeiling + 32);
    EXPECT_EQ(settled, baseline);
    if (memoryIsMeasurable) {
        EXPECT_LE(settledKiB - baselineKiB, residentSlackKiB)
            << "memory stays with the daemon after the clients left";
    }
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.stop(), 0);
}

// Thousands of exchanges pending on a silent upstream and hundreds of TCP sessions waiting for theirs:
// SIGTERM still ends the daemon at once.
TEST(StopUnderLoad, SigtermEndsTheDaemonWhateverIsQueued) {
    ScriptedUpstream upstream(ScriptedUpstream::Behaviour::silent);
    RunningDaemon daemon("blocked.test\n", upstream.port());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    std::vector<std::unique_ptr<TcpClient>> sessions;
    for (int i = 0; i < 300; ++i) {
        sessions.push_back(std::make_unique<TcpClient>(daemon.address()));
        for (int q = 0; q < 4; ++q)
            sessions.back()->sendMessage(
                makeQuery(static_cast<std::uint16_t>(q), "t" + std::to_string(i) + ".open.test", 1));
    }
    for (int i = 0; i < 3000; ++i) {
        exchangeUdp(daemon.address(),
                    makeQuery(static_cast<std::uint16_t>(i), "u" + std::to_string(i) + ".open.test", 1), 0ms);
        if (i % 200 == 199) std::this_thread::sleep_for(5ms);
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (upstream.received() < 3000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const int held = openDescriptors(daemon.pid());
    EXPECT_GT(held, 1000) << "the exchanges were expected to be pending";

    const auto signalled = std::chrono::steady_clock::now();
    const std::optional<int> status = daemon.stop();  // SIGTERM, then waits up to 10 s
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::cout << "[ figures  ] " << held << " descriptors held; stopped " << took.count()
              << " ms after SIGTERM" << std::endl;
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, stopBound);
}

// A name of 1,024 labels under a listed one, in a query of exactly 65,535 bytes: its blocked A reply
// would be 16 bytes longer than a TCP length prefix can announce, so it is not sent and the stream stays
// in step; its HTTPS reply (a name error, the question alone) fits and is sent.
Bytes largestQuery(std::uint16_t id, std::uint16_t type) {
    std::string name;
    for (int i = 0; i < 1023; ++i) name += std::string(63, 'a') + ".";
    name += std::string(32, 'b') + ".blocked.test";
    return makeQuery(id, name, type);
}

TEST(OversizedReply, BlockedReplyOverTheTcpLengthLimitIsNotSent) {
    ScriptedUpstream upstream(ScriptedUpstream::Behaviour::answer);
    RunningDaemon daemon("blocked.test\n", upstream.port());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    const Bytes tooLong = largestQuery(1, 1);
    ASSERT_EQ(tooLong.size(), 65535u);
    TcpClient client(daemon.address());
    ASSERT_TRUE(client.sendMessage(tooLong));
    const Bytes next = makeQuery(2, "blocked.test", 1);
    ASSERT_TRUE(client.sendMessage(next));
    EXPECT_EQ(client.receiveMessage(), expectedBlockedReply(next));

    const Bytes fits = largestQuery(3, 65);
    ASSERT_TRUE(client.sendMessage(fits));
    EXPECT_EQ(client.receiveMessage(), expectedBlockedReply(fits));
    EXPECT_EQ(upstream.received(), 0u);
}

}  // namespace
}  // namespace hushgate::test
