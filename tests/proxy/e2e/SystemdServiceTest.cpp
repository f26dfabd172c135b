// The real hushgate-proxy as systemd runs it: readiness and watchdog pings on a notify socket the
// test owns, and sockets the test binds and hands over with LISTEN_FDS, kept across a restart.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DnsClient.h"
#include "FakeResolver.h"
#include "ProxyProcess.h"
#include "TestFiles.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
public:
    // The zero-initialised address keeps sun_path terminated, because copy stops one byte short. A
    // failed bind is recorded as a test failure, but the object is still built.
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ADD_FAILURE() << "bind";
    }
    ~NotifySocket() { ::close(fd_); }
    const std::string& path() const { return path_; }

    // Waits (bounded) for a message holding `line` as one of its lines; gives the messages read.
    bool waitFor(const std::string& line, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0) continue;
            const std::string message = "\n" + std::string(buffer, static_cast<std::size_t>(n)) + "\n";
            if (message.find("\n" + line + "\n") != std::string::npos) return true;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Writes a blocklist holding blocked.test and adds no --listen, so the caller either adds one or
// relies on handed-over sockets.
std::vector<std::string> proxyArgs(const TempFolder& folder, const FakeResolver& resolver) {
    writeTextFile(folder.file("list.txt"), "blocked.test\n");
    return {"--upstream",      "127.0.0.1:" + std::to_string(resolver.port()),
            "--blocklist",     folder.file("list.txt"),
            "--notify-socket", folder.file("reload.sock"),
            "--threads",       "2"};
}

// A blocked name is answered by the proxy itself; only the reply's id bytes are compared with the
// query's.
bool answersBlocked(const LoopbackAddress& address, std::uint16_t id) {
    const Bytes query = makeQuery(id, "blocked.test", 1);
    const auto reply = exchangeUdp(address, query, 1000ms);
    return reply && reply->size() > 4 && (*reply)[0] == query[0] && (*reply)[1] == query[1];
}

// WATCHDOG_USEC=300000 is a 300ms interval, so each 600ms wait spans two intervals.
TEST(SystemdService, TellsReadyWhenAnsweringPingsTheWatchdogAndTellsStopping) {
    TempFolder folder;
    FakeResolver resolver;
    NotifySocket notify(folder.file("systemd-notify"));
    const std::uint16_t port = freeLoopbackPort();
    auto args = proxyArgs(folder, resolver);
    args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port)});
    ProxyProcess proxy(
        args, {.environment = {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=300000"}, .listenFds = {}});

    ASSERT_TRUE(notify.waitFor("READY=1", 5000ms)) << proxy.standardError();
    // Ready means answering: no wait between the two.
    EXPECT_TRUE(answersBlocked({"127.0.0.1", port}, 1));
    // Pings at half the interval: several within a few intervals.
    for (int ping = 0; ping < 3; ++ping) EXPECT_TRUE(notify.waitFor("WATCHDOG=1", 600ms)) << "ping " << ping;

    // After SIGTERM the daemon must report STOPPING=1 and then exit with status 0.
    proxy.signal(SIGTERM);
    EXPECT_TRUE(notify.waitFor("STOPPING=1", 2000ms));
    EXPECT_EQ(proxy.waitForExit(), 0);
}

// A socket of the kind a .socket unit holds: bound (and listening, for TCP) on 127.0.0.1:`port`.
int loopbackSocket(bool stream, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (stream && ::listen(fd, 128) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The UDP and TCP sockets on one loopback port, held by the test as systemd would hold them.
struct HeldSockets {
    // Binds UDP on a free port, then TCP on the same number, which may already be taken over TCP.
    // Each retry closes the UDP socket and starts over, up to 20 attempts; if all fail, tcp stays
    // -1, which the tests assert on.
    HeldSockets() {
        for (int attempt = 0; attempt < 20 && tcp < 0; ++attempt) {
            if (udp >= 0) ::close(udp);
            port = 0;
            udp = loopbackSocket(false, port);
            tcp = loopbackSocket(true, port);
        }
    }
    ~HeldSockets() {
        ::close(udp);
        ::close(tcp);
    }
    int udp = -1;
    int tcp = -1;
    std::uint16_t port = 0;
};

struct HandOver {
    const char* name;
    bool listenGiven;  // --listen names the handed-over address: it must not be bound a second time
};
// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const HandOver& row, std::ostream* out) {
    *out << row.name;
}

class HandedOverSockets : public ::testing::TestWithParam<HandOver> {};

TEST_P(HandedOverSockets, AnswerUdpAndTcp) {
    TempFolder folder;
    FakeResolver resolver;
    HeldSockets held;
    ASSERT_GE(held.tcp, 0);
    auto args = proxyArgs(folder, resolver);
    if (GetParam().listenGiven)
        args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(held.port)});
    // The descriptors are handed over in the order UDP, then TCP.
    ProxyProcess proxy(args, {.environment = {}, .listenFds = {held.udp, held.tcp}});
    ASSERT_TRUE(proxy.waitForReady()) << proxy.standardError();
    // The address printed on standard output must be the handed-over one.
    EXPECT_NE(proxy.standardOutput().find("127.0.0.1:" + std::to_string(held.port)), std::string::npos)
        << proxy.standardOutput();

    const LoopbackAddress address{"127.0.0.1", held.port};
    EXPECT_TRUE(answersBlocked(address, 2));
    const Bytes open = makeQuery(3, "open.test", 1);
    // A name not on the list is forwarded, and the reply must equal the one FakeResolver gives for
    // it.
    EXPECT_EQ(exchangeUdp(address, open), FakeResolver::answerFor(open, FakeResolver::Mode::answer));
    TcpClient client(address);
    ASSERT_TRUE(client.sendMessage(open));
    EXPECT_EQ(client.receiveMessage(), FakeResolver::answerFor(open, FakeResolver::Mode::answer));
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Daemon, HandedOverSockets,
                         ::testing::Values(HandOver{"DefaultAddresses", false},
                                           HandOver{"ListenNamesThem", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The test holds the sockets across both processes, so the port stays bound while neither process
// runs.
TEST(SystemdService, QuerySentWhileTheDaemonRestartsIsAnsweredByTheNextOne) {
    TempFolder folder;
    FakeResolver resolver;
    HeldSockets held;
    ASSERT_GE(held.tcp, 0);
    const LoopbackAddress address{"127.0.0.1", held.port};
    {
        ProxyProcess first(proxyArgs(folder, resolver),
                           {.environment = {}, .listenFds = {held.udp, held.tcp}});
        ASSERT_TRUE(first.waitForReady()) << first.standardError();
        EXPECT_TRUE(answersBlocked(address, 4));
        first.signal(SIGTERM);
        ASSERT_EQ(first.waitForExit(), 0);
    }
    // Nobody serves the port now; the kernel keeps the query in the held socket.
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(held.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Type 28 is AAAA. The query is sent while no process is serving the port.
    const Bytes query = makeQuery(5, "blocked.test", 28);
    ASSERT_EQ(::sendto(client, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(query.size()));

    ProxyProcess second(proxyArgs(folder, resolver), {.environment = {}, .listenFds = {held.udp, held.tcp}});
    ASSERT_TRUE(second.waitForReady()) << second.standardError();
    pollfd entry{client, POLLIN, 0};
    // The second process must read the datagram that waited in the held socket and answer it
    // within 2000ms.
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    std::uint8_t reply[512];
    const ssize_t n = ::recv(client, reply, sizeof(reply), 0);
    ::close(client);
    ASSERT_GT(n, 4);
    EXPECT_EQ(reply[0], query[0]);
    EXPECT_EQ(reply[1], query[1]);
}

// A Unix-domain socket is not the UDP or TCP kind the daemon expects, so it must exit with status
// 1 and say "handed over" on standard error.
TEST(SystemdService, HandedOverSocketOfAnotherKindIsRefused) {
    TempFolder folder;
    FakeResolver resolver;
    const int unixSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The test closes its own copy of the socket as soon as the process has been started.
    ProxyProcess proxy(proxyArgs(folder, resolver), {.environment = {}, .listenFds = {unixSocket}});
    ::close(unixSocket);
    EXPECT_EQ(proxy.waitForExit(), 1);
    EXPECT_NE(proxy.standardError().find("handed over"), std::string::npos) << proxy.standardError();
}

}  // namespace
}  // namespace hushgate::test
