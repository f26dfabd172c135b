// The server in-process, with short time-outs, for the paths whose default time-outs are too long for
// the end-to-end suite.
#include "ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DnsClient.h"
#include "FakeResolver.h"
#include "TestFiles.h"

namespace hushgate::proxy {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeResolver;
using test::TcpClient;

class ProxyServerTest : public ::testing::Test {
protected:
    void start(FakeResolver::Mode mode, std::size_t maxExchanges = 4096, std::size_t maxSessions = 1024,
               std::chrono::milliseconds upstreamTimeout = 200ms, std::size_t maxQueuedBytes = 32 << 20,
               std::chrono::milliseconds idleTimeout = 300ms) {
        resolver = std::make_unique<FakeResolver>(mode);
        test::writeTextFile(folder.file("list.txt"), "blocked.example\n");
        ProxyServerSettings settings;
        settings.commandLine.listen = {{"127.0.0.1", 0, false}};  // ephemeral: UDP and TCP ports differ
        settings.commandLine.upstream = {"127.0.0.1", resolver->port(), false};
        settings.commandLine.blocklist = folder.file("list.txt");
        settings.commandLine.notifySocket = folder.file("notify.sock");
        settings.commandLine.systemLists = false;
        settings.commandLine.statusFile = folder.file("status.json");
        settings.commandLine.threads = 2;
        settings.upstreamTimeout = upstreamTimeout;
        settings.tcpIdleTimeout = idleTimeout;
        settings.handleSignals = false;
        settings.maxPendingExchanges = maxExchanges;
        settings.maxTcpSessions = maxSessions;
        settings.maxTcpQueuedBytes = maxQueuedBytes;
        std::string error;
        server = ProxyServer::start(settings, error);
        ASSERT_TRUE(server) << error;
    }
    test::LoopbackAddress udp() const { return {"127.0.0.1", server->udpEndpoints().at(0).port()}; }
    test::LoopbackAddress tcp() const { return {"127.0.0.1", server->tcpEndpoints().at(0).port()}; }

    test::TempFolder folder;
    std::unique_ptr<FakeResolver> resolver;
    std::unique_ptr<ProxyServer> server;
};

// No query is ever sent, so only the 300ms idle time-out can close this connection; the 3s wait
// leaves a wide margin over it.
TEST_F(ProxyServerTest, IdleConnectionIsClosed) {
    start(FakeResolver::Mode::answer);
    TcpClient client(tcp());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closedByPeer(3s));
}

// The length prefix announces N+10 bytes for an N-byte query, and the last 10 never come; the test
// checks only that the server gives up on the partial message and closes the connection within 3s.
TEST_F(ProxyServerTest, PrefixPromisingMoreThanArrivesClosesTheConnection) {
    start(FakeResolver::Mode::answer);
    TcpClient client(tcp());
    const Bytes query = test::makeQuery(1, "blocked.example", 1);
    ASSERT_TRUE(client.sendRaw(test::framed(query, query.size() + 10)));
    EXPECT_TRUE(client.closedByPeer(3s));
}

// Five rounds spaced 100ms apart, plus the answer time, last longer than the 300ms idle time-out,
// yet no single gap reaches it. The connection therefore stays open only if each exchange restarts
// the idle timer.
TEST_F(ProxyServerTest, ConnectionThatKeepsAskingStaysOpen) {
    start(FakeResolver::Mode::answer);
    TcpClient client(tcp());
    // Queries spaced closer than the idle time-out, for longer than it in all.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client.sendMessage(test::makeQuery(static_cast<std::uint16_t>(i), "blocked.example", 1)));
        ASSERT_TRUE(client.receiveMessage()) << "query " << i;
        std::this_thread::sleep_for(100ms);
    }
}

// With a resolver that never answers, nothing comes back over either transport within 600ms, well
// past the 200ms upstream time-out. The exchange is dropped rather than answered.
TEST_F(ProxyServerTest, SilentUpstreamGetsTheClientNothing) {
    start(FakeResolver::Mode::silent);
    EXPECT_EQ(test::exchangeUdp(udp(), test::makeQuery(1, "allowed.example", 1), 600ms), std::nullopt);
    TcpClient client(tcp());
    ASSERT_TRUE(client.sendMessage(test::makeQuery(2, "allowed.example", 1)));
    EXPECT_EQ(client.receiveMessage(600ms), std::nullopt);
    // Two queries means both the UDP and the TCP query reached the resolver, so the silence comes
    // from waiting on it and not from a refusal.
    EXPECT_EQ(resolver->queries().size(), 2u);
    // The blocked path is unaffected.
    EXPECT_TRUE(test::exchangeUdp(udp(), test::makeQuery(3, "blocked.example", 1)));
}

// Reads the DNS header: at least 12 bytes, the id big-endian in bytes 0 and 1, and RCODE (the low
// 4 bits of byte 3) equal to 2, server failure. For id 3 the reply must start 0x00 0x03.
bool isServerFailure(const std::optional<Bytes>& reply, std::uint16_t id) {
    return reply && reply->size() >= 12 && ((*reply)[0] << 8 | (*reply)[1]) == id &&
           ((*reply)[3] & 0x0F) == 2;
}

// The ceiling is 2 pending forwards, and the 1000ms upstream time-out keeps both slots taken while
// the rest of the test runs.
TEST_F(ProxyServerTest, ForwardBeyondTheExchangeCeilingGetsAServerFailureOverUdpAndTcp) {
    start(FakeResolver::Mode::silent, 2, 1024, 1000ms);
    for (std::uint16_t id : {1, 2}) {
        // The 10ms wait only fires the two queries off; they stay pending and fill the ceiling.
        EXPECT_EQ(test::exchangeUdp(udp(), test::makeQuery(id, "pending.example", 1), 10ms), std::nullopt);
    }
    // The third forward finds the ceiling full and gets a server failure straight away instead of
    // being forwarded.
    EXPECT_TRUE(isServerFailure(test::exchangeUdp(udp(), test::makeQuery(3, "three.example", 1), 500ms), 3));
    TcpClient refused(tcp());
    ASSERT_TRUE(refused.sendMessage(test::makeQuery(4, "four.example", 1)));
    EXPECT_TRUE(isServerFailure(refused.receiveMessage(500ms), 4));
    // A blocked name is answered without forwarding, so it needs no slot and still works at the
    // ceiling.
    EXPECT_TRUE(test::exchangeUdp(udp(), test::makeQuery(5, "blocked.example", 1)));

    // Once the two have timed out, forwards are taken again.
    std::this_thread::sleep_for(1200ms);
    // After 1200ms the first two have passed their 1000ms time-out and freed their slots. Query 6
    // is forwarded but left unanswered by the silent resolver, so only the resolver's count shows
    // that it was taken.
    EXPECT_EQ(test::exchangeUdp(udp(), test::makeQuery(6, "six.example", 1), 100ms), std::nullopt);
    // Polls for up to 1s. The expected 3 are ids 1, 2 and 6: ids 3 and 4 were refused and id 5 was
    // blocked.
    for (int i = 0; i < 100 && resolver->queries().size() < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(resolver->queries().size(), 3u);
}

// The session ceiling is 2, so a third connection exceeds it.
TEST_F(ProxyServerTest, ConnectionBeyondTheSessionCeilingClosesTheLongestIdle) {
    start(FakeResolver::Mode::answer, 4096, 2);
    const Bytes query = test::makeQuery(1, "blocked.example", 1);
    TcpClient first(tcp()), second(tcp());
    // Each connection completes one exchange, and the first finishes earlier, so it has been idle
    // the longest.
    for (TcpClient* client : {&first, &second}) {
        ASSERT_TRUE(client->sendMessage(query));
        ASSERT_TRUE(client->receiveMessage());
    }
    // The first has waited longest: the third takes its place.
    TcpClient third(tcp());
    EXPECT_TRUE(first.closedByPeer(1s));
    // Both survivors are still served, so the third connection cost only the first one.
    for (TcpClient* client : {&second, &third}) {
        ASSERT_TRUE(client->sendMessage(query));
        EXPECT_TRUE(client->receiveMessage());
    }
}

// A client that keeps sending and never reads, with a small receive buffer: once the kernel's buffers
// are full its answers wait in the daemon, until the answer budget closes it. The idle time-out is far
// longer than the wait, so only the budget can be what closed it.
TEST_F(ProxyServerTest, ClientThatTakesNoAnswersIsClosedAtTheAnswerBudget) {
    // The answer budget is 8 KiB of queued bytes, and the 30s idle time-out lies beyond the 10s
    // loop deadline.
    start(FakeResolver::Mode::answer, 4096, 1024, 200ms, 8 * 1024, 30s);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int smallBuffer = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(tcp().port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Names long enough that each answer is a few hundred bytes.
    const std::string label(60, 'x');
    // Three 60-character labels under blocked.example make a long blocked name, which the proxy
    // answers itself, so the resolver does not limit the answer rate.
    const std::string name = label + "." + label + "." + label + ".blocked.example";
    Bytes outgoing;
    std::size_t sent = 0;
    std::uint16_t id = 0;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sends the current framed query piece by piece; once all of it has gone out, it builds the
    // next one with a new id. The first pass builds one because an empty buffer counts as fully
    // sent.
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        if (sent == outgoing.size()) {
            outgoing = test::framed(test::makeQuery(id++, name, 1));
            sent = 0;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = ::send(fd, outgoing.data() + sent, outgoing.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // When the send buffer is full, this waits up to 20ms for room. POLLERR or POLLHUP in
            // revents means the peer has gone.
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, 20);
            closed = (entry.revents & (POLLERR | POLLHUP)) != 0;
        } else {
            closed = true;  // EPIPE or ECONNRESET: the daemon closed it
        }
    }
    ::close(fd);
    // On failure the message reports how many queries went out.
    EXPECT_TRUE(closed) << id << " queries sent";

    // Other clients are still answered.
    TcpClient reader(tcp());
    // The same long blocked name, from a client that does read, still gets its answer.
    ASSERT_TRUE(reader.sendMessage(test::makeQuery(1, name, 1)));
    EXPECT_TRUE(reader.receiveMessage());
}

// stop() returns only once the notify socket is removed and the UDP port no longer answers within
// 200ms.
TEST_F(ProxyServerTest, StopRemovesTheNotifySocketAndFreesThePorts) {
    start(FakeResolver::Mode::answer);
    const auto port = server->udpEndpoints().at(0).port();
    EXPECT_TRUE(std::filesystem::exists(folder.file("notify.sock")));
    server->stop();
    EXPECT_FALSE(std::filesystem::exists(folder.file("notify.sock")));
    EXPECT_EQ(test::exchangeUdp({"127.0.0.1", port}, test::makeQuery(1, "blocked.example", 1), 200ms),
              std::nullopt);
}

}  // namespace
}  // namespace hushgate::proxy
