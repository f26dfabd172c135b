// Malformed input to the running daemon: whatever one client sends, the daemon stays up, keeps
// answering the others, and closes TCP connections that stall.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "RunningDaemon.h"
#include "ScriptedUpstream.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;

const std::string blocklist = "blocked.test\n";


Bytes header() { return {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}; }
Bytes withHeader(const Bytes& rest) {
    Bytes out = header();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}
const Bytes blockedName = {7, 'b', 'l', 'o', 'c', 'k', 'e', 'd', 4, 't', 'e', 's', 't'};
Bytes blockedLabelsThen(const Bytes& tail) {
    Bytes out = withHeader(blockedName);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Sends one datagram from a fresh socket and gives what comes back within `wait`, if anything.
std::optional<Bytes> sendDatagram(const LoopbackAddress& to, const Bytes& datagram, std::chrono::milliseconds wait) {
    return exchangeUdp(to, datagram, wait);
}

class DaemonUnderAbuse : public ::testing::Test {
protected:
    void SetUp() override {
        upstream = std::make_unique<ScriptedUpstream>(ScriptedUpstream::Behaviour::answer);
        daemon = std::make_unique<RunningDaemon>(blocklist, upstream->port());
        ASSERT_TRUE(daemon->started()) << daemon->standardError();
    }

    // A well-formed client still gets its blocked reply and its relayed answer.
    void expectOthersServed() {
        const Bytes blocked = makeQuery(0x0B0B, "ads.blocked.test", 1);
        EXPECT_EQ(exchangeUdp(daemon->address(), blocked), expectedBlockedReply(blocked));
        const Bytes forwarded = makeQuery(0x0F0F, "open.test", 28);
        EXPECT_EQ(exchangeUdp(daemon->address(), forwarded), ScriptedUpstream::answerFor(forwarded));
        TcpClient tcp(daemon->address());
        ASSERT_TRUE(tcp.sendMessage(blocked));
        EXPECT_EQ(tcp.receiveMessage(), expectedBlockedReply(blocked));
        EXPECT_TRUE(daemon->running());
    }

    std::unique_ptr<ScriptedUpstream> upstream;
    std::unique_ptr<RunningDaemon> daemon;
};

// --- Datagrams ---

enum class Outcome {
    relayed,  // no name to decide on: sent upstream unchanged, the upstream's answer comes back
    dropped,  // nothing comes back and nothing goes upstream
};

struct MalformedDatagram {
    const char* name;
    Bytes datagram;
    Outcome outcome;
};
void PrintTo(const MalformedDatagram& row, std::ostream* out) { *out << row.name; }


class MalformedDatagramTest : public DaemonUnderAbuse, public ::testing::WithParamInterface<MalformedDatagram> {};

TEST_P(MalformedDatagramTest, IsHandledAndOthersAreStillServed) {
    const MalformedDatagram& row = GetParam();
    const std::size_t upstreamBefore = upstream->received();
    const auto reply = sendDatagram(daemon->address(), row.datagram, row.outcome == Outcome::relayed ? 2000ms : 500ms);
    if (row.outcome == Outcome::relayed) {
        EXPECT_EQ(reply, ScriptedUpstream::answerFor(row.datagram));
        EXPECT_EQ(upstream->received(), upstreamBefore + 1);
    } else {
        EXPECT_FALSE(reply.has_value());
        EXPECT_EQ(upstream->received(), upstreamBefore);
    }
    expectOthersServed();
}

Bytes bigDatagram() {
    Bytes out = blockedLabelsThen({0, 0, 1, 0, 1});
    out.resize(65507, 0);  // the largest UDP payload over IPv4
    return out;
}

Bytes compressionAtNameStart() {
    Bytes out = withHeader({0xC0});
    out.resize(40, 0);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, MalformedDatagramTest,
    ::testing::Values(
        MalformedDatagram{"HeaderOnly", header(), Outcome::relayed},
        MalformedDatagram{"RootName", withHeader({0, 0, 1, 0, 1}), Outcome::relayed},
        MalformedDatagram{"LabelPastTheEnd", withHeader({9, 'b', 'l', 'o'}), Outcome::relayed},
        MalformedDatagram{"CompressionByteAtNameStart", compressionAtNameStart(), Outcome::relayed},
        MalformedDatagram{"OnlyLabelNotUtf8", withHeader({2, 0xFF, 0xFE, 0, 0, 1, 0, 1}), Outcome::relayed},
        MalformedDatagram{"BlockedNameWithoutTypeAndClass", blockedLabelsThen({0}), Outcome::dropped},
        MalformedDatagram{"BlockedNameWithoutEnd", blockedLabelsThen({}), Outcome::dropped},
        MalformedDatagram{"BlockedNameWithHalfATypeField", blockedLabelsThen({0, 0}), Outcome::dropped},
        // Larger than any DNS query over UDP: the listener drops it before anything reads it.
        MalformedDatagram{"SixtyFourKiB", bigDatagram(), Outcome::dropped}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DaemonUnderAbuse, FloodOfRandomDatagramsLeavesItAnswering) {
    // Bounded: 20,000 datagrams of random length and content from one socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(daemon->address().port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        Bytes datagram(next() % 600);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(next() >> 24);
        if (datagram.size() > 12 && i % 2) datagram[12] = static_cast<std::uint8_t>(next() % 8);  // short labels
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (i % 1000 == 999) std::this_thread::sleep_for(10ms);
    }
    ::close(fd);
    // Datagrams beyond what its socket holds are dropped, as UDP allows; once it has worked through
    // the rest (a client would retry), it answers as before.
    const Bytes blocked = makeQuery(0x0C0C, "ads.blocked.test", 1);
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt)
        answered = exchangeUdp(daemon->address(), blocked, 1000ms) == expectedBlockedReply(blocked);
    EXPECT_TRUE(answered);
    expectOthersServed();
}

// --- TCP ---

TEST_F(DaemonUnderAbuse, ZeroLengthTcpMessageClosesThatConnectionOnly) {
    TcpClient client(daemon->address());
    ASSERT_TRUE(client.sendRaw({0, 0}));
    EXPECT_TRUE(client.closedByPeer(2s));
    expectOthersServed();
}

TEST_F(DaemonUnderAbuse, StalledTcpClientsAreClosedAfterTheIdleTimeOut) {
    TcpClient silent(daemon->address());
    TcpClient shortMessage(daemon->address());
    ASSERT_TRUE(silent.connected() && shortMessage.connected());
    const Bytes query = makeQuery(7, "blocked.test", 1);
    Bytes framed = {0, static_cast<std::uint8_t>(query.size() + 40)};  // promises 40 bytes more than follow
    framed.insert(framed.end(), query.begin(), query.end());
    ASSERT_TRUE(shortMessage.sendRaw(framed));

    // The daemon serves everyone else meanwhile; the two stalled connections go once the idle
    // time-out (10 s) has passed.
    expectOthersServed();
    EXPECT_FALSE(silent.closedByPeer(1s));
    EXPECT_TRUE(silent.closedByPeer(15s));
    EXPECT_TRUE(shortMessage.closedByPeer(2s));
    expectOthersServed();
}

TEST_F(DaemonUnderAbuse, TcpClientThatNeverReadsCannotGrowTheDaemon) {
    const long before = residentKiB(daemon->pid());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(daemon->address().port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    // Blocked queries back to back, never reading an answer.
    Bytes framed;
    for (int i = 0; i < 1000; ++i) {
        const Bytes query = makeQuery(static_cast<std::uint16_t>(i), "ads.blocked.test", 28);
        framed.push_back(0);
        framed.push_back(static_cast<std::uint8_t>(query.size()));
        framed.insert(framed.end(), query.begin(), query.end());
    }
    // Sends for `period`, as fast as the daemon takes the bytes; gives how many it took.
    auto sendFor = [&](std::chrono::milliseconds period) {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::send(fd, framed.data(), framed.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return sent;
    };
    // Once the socket buffers and the daemon's few queued answers are full, it stops taking queries
    // from a client that reads none of its answers.
    const std::size_t first = sendFor(3s);
    const std::size_t more = sendFor(2s);
    const long after = residentKiB(daemon->pid());
    // How much the kernel buffers for the two sockets depends on the network stack; the daemon's own
    // memory must not follow.
    std::cout << "[ figures  ] took " << (first >> 10) << " KiB of queries, then " << (more >> 10)
              << " KiB more; daemon RSS " << before << " -> " << after << " KiB" << std::endl;
    if (memoryIsMeasurable) {
        EXPECT_LT(after - before, 2048) << "answers nobody reads pile up in the daemon";
    }
    ::close(fd);
    expectOthersServed();
}

TEST_F(DaemonUnderAbuse, ManyOpenTcpConnectionsDoNotStopUdp) {
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<TcpClient>(daemon->address()));
    expectOthersServed();
    clients.clear();
    expectOthersServed();
}

}  // namespace
}  // namespace hushgate::test
