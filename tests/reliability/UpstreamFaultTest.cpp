// The running daemon in front of an upstream that fails: nothing false reaches the client, every
// exchange ends by its time-out (5 s), and the daemon's descriptors come back to where they were.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "FakeResolver.h"
#include "RunningDaemon.h"
#include "ScriptedUpstream.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;

constexpr auto upstreamTimeOut = 5s;  // the daemon's default
constexpr auto slack = 3s;

// One UDP client socket that sends many queries and gathers whatever comes back.
class Client {
public:
    explicit Client(const LoopbackAddress& daemon) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(daemon.port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    ~Client() { ::close(fd_); }

    void send(const Bytes& query) {
        ::sendto(fd_, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    }
    // Every datagram that arrives within `wait`.
    std::vector<Bytes> receiveFor(std::chrono::milliseconds wait) {
        std::vector<Bytes> out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) return out;
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n >= 0) out.emplace_back(buffer, buffer + n);
        }
    }

private:
    int fd_;
    sockaddr_in to_{};
};

struct Fault {
    const char* name;
    std::optional<ScriptedUpstream::Behaviour> behaviour;  // none: a closed port (ICMP port unreachable)
    std::chrono::milliseconds delay;
    bool clientGetsTheAnswer;  // relayed unchanged, also when it is no DNS message
};
void PrintTo(const Fault& row, std::ostream* out) { *out << row.name; }


class UpstreamFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(UpstreamFaultTest, ClientGetsOnlyWhatTheUpstreamSentAndDescriptorsReturn) {
    const Fault& fault = GetParam();
    std::unique_ptr<ScriptedUpstream> upstream;
    if (fault.behaviour) upstream = std::make_unique<ScriptedUpstream>(*fault.behaviour, fault.delay);
    RunningDaemon daemon("blocked.test\n", upstream ? upstream->port() : closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    const Bytes warmUp = makeQuery(1, "blocked.test", 1);
    ASSERT_EQ(exchangeUdp(daemon.address(), warmUp), expectedBlockedReply(warmUp));
    const int baseline = openDescriptors(daemon.pid());

    Client client(daemon.address());
    std::vector<Bytes> queries;
    for (std::uint16_t id = 100; id < 120; ++id) queries.push_back(makeQuery(id, "open" + std::to_string(id) + ".test", 1));
    for (const Bytes& query : queries) client.send(query);

    const auto received = client.receiveFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<std::chrono::milliseconds>(fault.delay, upstreamTimeOut) + slack));
    if (fault.clientGetsTheAnswer) {
        ASSERT_EQ(received.size(), queries.size());
        for (const Bytes& answer : received) {
            if (fault.behaviour == ScriptedUpstream::Behaviour::garbage) {
                EXPECT_EQ(answer, (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x00}));
            } else {
                EXPECT_NE(std::find_if(queries.begin(), queries.end(),
                                       [&](const Bytes& q) { return ScriptedUpstream::answerFor(q) == answer; }),
                          queries.end());
            }
        }
    } else {
        EXPECT_TRUE(received.empty()) << received.size() << " datagrams reached the client";
    }
    if (upstream) {
        EXPECT_EQ(upstream->received(), queries.size());
    }
    EXPECT_EQ(settleDescriptors(daemon.pid(), baseline, slack), baseline);
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, UpstreamFaultTest,
    ::testing::Values(Fault{"NeverAnswers", ScriptedUpstream::Behaviour::silent, 0ms, false},
                      Fault{"AnswersAfterTheTimeOut", ScriptedUpstream::Behaviour::answer, 7000ms, false},
                      Fault{"AnswersLateButInTime", ScriptedUpstream::Behaviour::answer, 1500ms, true},
                      Fault{"AnswersGarbage", ScriptedUpstream::Behaviour::garbage, 0ms, true},
                      Fault{"RefusesWithPortUnreachable", std::nullopt, 0ms, false}),
    [](const auto& row) { return std::string(row.param.name); });

// 10,000 forwarded queries that never get an answer. While they are pending the daemon holds one
// socket each, up to its ceiling of 4,096 exchanges; beyond it each new forward is refused at once
// with a server failure. Other clients are served throughout, and once the time-outs have passed the
// daemon holds what it held before.
constexpr std::size_t exchangeCeiling = 4096;


struct Flood {
    const char* name;
    bool silentUpstream;  // else a closed port: each exchange ends on the refusal, long before its time-out
};
void PrintTo(const Flood& row, std::ostream* out) {
    *out << row.name;
}

bool isServerFailure(const Bytes& reply) {
    return reply.size() >= 12 && (reply[2] & 0x80) && (reply[3] & 0x0F) == 2;
}

class UnansweredFloodTest : public ::testing::TestWithParam<Flood> {};

TEST_P(UnansweredFloodTest, StaysWithinTheCeilingServesOthersAndReturnsToTheBaseline) {
    std::unique_ptr<ScriptedUpstream> upstream;
    if (GetParam().silentUpstream)
        upstream = std::make_unique<ScriptedUpstream>(ScriptedUpstream::Behaviour::silent);
    RunningDaemon daemon("blocked.test\n", upstream ? upstream->port() : closedLoopbackPort());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    const Bytes blocked = makeQuery(1, "blocked.test", 1);
    ASSERT_EQ(exchangeUdp(daemon.address(), blocked), expectedBlockedReply(blocked));
    const int baseline = openDescriptors(daemon.pid());
    const long baselineKiB = residentKiB(daemon.pid());

    Client client(daemon.address());
    int peak = baseline;
    long peakKiB = baselineKiB;
    std::chrono::milliseconds slowestOther{0};
    constexpr int total = 10000;
    for (int i = 0; i < total; ++i) {
        client.send(makeQuery(static_cast<std::uint16_t>(i), "n" + std::to_string(i) + ".open.test", 1));
        // Small bursts, each sent once the daemon has dealt with most of the last, so that no socket
        // buffer on the way overflows however fast the daemon runs (sanitizer builds are slow).
        if (i % 20 == 19) {
            std::this_thread::sleep_for(10ms);
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (upstream && upstream->received() + 200 < std::min<std::size_t>(i, exchangeCeiling) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        if (i % 500 == 499) {
            peak = std::max(peak, openDescriptors(daemon.pid()));
            peakKiB = std::max(peakKiB, residentKiB(daemon.pid()));
            // Another client, meanwhile.
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ(exchangeUdp(daemon.address(), blocked, 1000ms), expectedBlockedReply(blocked))
                << "at " << i;
            slowestOther = std::max(slowestOther, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - asked));
        }
    }
    const int settled = settleDescriptors(daemon.pid(), baseline, upstreamTimeOut + slack);
    const auto replies = client.receiveFor(100ms);
    const long settledKiB = settleResident(daemon.pid(), baselineKiB + residentSlackKiB, 3s);
    const auto refused = std::count_if(replies.begin(), replies.end(), isServerFailure);
    std::cout << "[ figures  ] descriptors: baseline " << baseline << ", peak " << peak << ", after "
              << settled << "; RSS KiB: baseline " << baselineKiB << ", peak " << peakKiB << ", after "
              << settledKiB << "; upstream received " << (upstream ? upstream->received() : 0) << " of "
              << total << ", refused " << refused << "; slowest other client " << slowestOther.count()
              << " ms" << std::endl;
    EXPECT_EQ(settled, baseline);
    EXPECT_LE(peak, baseline + static_cast<int>(exchangeCeiling) + 16);
    if (upstream) {
        // Every query either went upstream or was refused at once: none vanished.
        EXPECT_EQ(upstream->received() + static_cast<std::size_t>(refused), std::size_t{total});
        EXPECT_GT(refused, 0) << "the ceiling was expected to be reached";
        EXPECT_GT(peak, baseline + 1000) << "the exchanges were expected to be pending";
    } else {
        EXPECT_EQ(refused, 0);
    }
    EXPECT_EQ(static_cast<std::size_t>(refused), replies.size()) << "only server failures come back";
    if (memoryIsMeasurable) {
        EXPECT_LE(settledKiB - baselineKiB, residentSlackKiB)
            << "memory stays with the daemon after the flood";
    }
    EXPECT_EQ(exchangeUdp(daemon.address(), blocked), expectedBlockedReply(blocked));
    EXPECT_EQ(daemon.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Daemon, UnansweredFloodTest,
                         ::testing::Values(Flood{"SilentUpstream", true}, Flood{"ClosedPort", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Over TCP the relay has the same bounds: a silent or garbled upstream gets the client nothing false
// and the connection keeps serving.
TEST(UpstreamFaultTcp, SilentUpstreamLeavesTheConnectionServing) {
    FakeResolver resolver(FakeResolver::Mode::silent);
    RunningDaemon daemon("blocked.test\n", resolver.port());
    ASSERT_TRUE(daemon.started()) << daemon.standardError();
    const int baseline = [&] {
        const Bytes blocked = makeQuery(1, "blocked.test", 1);
        EXPECT_EQ(exchangeUdp(daemon.address(), blocked), expectedBlockedReply(blocked));
        return openDescriptors(daemon.pid());
    }();
    TcpClient client(daemon.address());
    ASSERT_TRUE(client.sendMessage(makeQuery(2, "open.test", 1)));
    EXPECT_FALSE(client.receiveMessage(upstreamTimeOut + 1s).has_value());
    const Bytes blocked = makeQuery(3, "blocked.test", 1);
    ASSERT_TRUE(client.sendMessage(blocked));
    EXPECT_EQ(client.receiveMessage(), expectedBlockedReply(blocked));
    EXPECT_EQ(settleDescriptors(daemon.pid(), baseline + 1, slack), baseline + 1);  // the client's connection
}

}  // namespace
}  // namespace hushgate::test
