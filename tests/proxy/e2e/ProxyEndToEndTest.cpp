// The real hushgate-proxy on loopback, in front of a fake upstream resolver, queried with dig and with
// raw sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "DnsClient.h"
#include "FakeResolver.h"
#include "ProxyProcess.h"
#include "TestFiles.h"
#include "UnixNotifyCenter.h"

namespace hushgate::test {
namespace {

using namespace std::chrono_literals;

// Only a post of exactly this name reloads the user list; another name, or this one with a line
// break after it, does nothing.
constexpr std::string_view reloadName = "com.tarnwick.hushgate.blocklistUpdated";

struct DigResult {
    std::string status;
    // Owner names are dropped, so names of different case or subdomains compare equal.
    std::vector<std::string> answers;  // "TTL CLASS TYPE DATA"
};

// Runs dig and keeps the status and the answer records (without their owner names).
std::optional<DigResult> dig(const std::string& server, std::uint16_t port, const std::string& name,
                             const std::string& type, bool tcp) {
    // +tries=1 +time=2 keeps a lost answer to one two-second try; +noall +comments +answer leave
    // just the header comments, where the status is, and the answer lines.
    std::ostringstream command;
    command << "dig @" << server << " -p " << port << " +tries=1 +time=2 " << (tcp ? "+tcp " : "")
            << "+noall +comments +answer " << name << " " << type << " 2>&1";
    FILE* pipe = ::popen(command.str().c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    // Any nonzero exit of dig, such as a timeout, gives nullopt.
    if (::pclose(pipe) != 0) return std::nullopt;

    DigResult result;
    std::smatch match;
    if (std::regex_search(output, match, std::regex("status: ([A-Z]+)"))) result.status = match[1];
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // What is left after comment lines and blank lines are the answer records.
        if (line.empty() || line[0] == ';') continue;
        std::istringstream fields(line);
        std::string owner, field, record;
        fields >> owner;
        while (fields >> field) record += (record.empty() ? "" : " ") + field;
        result.answers.push_back(record);
    }
    return result;
}

class ProxyEndToEnd : public ::testing::Test {
protected:
    // The user list holds two names; builtin.example is in both the builtin and the admin list, so
    // the status file counts it once. No disabled-lists file exists at start.
    void SetUp() override {
        writeTextFile(blocklist(), "blocked.example\nexample.com\n");
        for (const char* folder : {"builtin", "admin", "subscriptions"})
            std::filesystem::create_directory(folder_.file(folder));
        writeTextFile(folder_.file("builtin/doh.txt"), "builtin.example\n");
        writeTextFile(folder_.file("admin/admin.txt"), "admin.example\nbuiltin.example\n");
        writeTextFile(folder_.file("subscriptions/family.txt"), "subscribed.example\n");
        start();
    }

    // Tests that stop the proxy themselves reset proxy_, so it is not signalled a second time
    // here.
    void TearDown() override {
        if (proxy_) {
            proxy_->signal(SIGTERM);
            EXPECT_EQ(proxy_->waitForExit(), 0);
        }
    }

    void start() {
        // A new free port each time the proxy starts.
        port_ = freeLoopbackPort();
        // Listens on both loopbacks with the same port, so each test can reach it over IPv4 and
        // IPv6.
        proxy_ = std::make_unique<ProxyProcess>(
            std::vector<std::string>{"--listen",
                                     "127.0.0.1:" + std::to_string(port_),
                                     "--listen",
                                     "[::1]:" + std::to_string(port_),
                                     "--upstream",
                                     "127.0.0.1:" + std::to_string(resolver_.port()),
                                     "--blocklist",
                                     blocklist(),
                                     "--notify-socket",
                                     notifySocket(),
                                     "--threads",
                                     "2",
                                     "--builtin-lists",
                                     folder_.file("builtin"),
                                     "--admin-lists",
                                     folder_.file("admin"),
                                     "--subscription-lists",
                                     folder_.file("subscriptions"),
                                     "--disabled-lists",
                                     folder_.file("disabled-lists"),
                                     "--status-file",
                                     statusFile()});
        // The proxy's stderr is printed when it never gets ready.
        ASSERT_TRUE(proxy_->waitForReady()) << proxy_->standardError();
    }
    std::string statusFile() const { return folder_.file("run/status.json"); }

    std::string blocklist() const { return folder_.file("blocklist.txt"); }
    std::string notifySocket() const { return folder_.file("run/notify.sock"); }
    LoopbackAddress server(const std::string& host = "127.0.0.1") const { return {host, port_}; }

    bool isAnsweredAsBlocked(const std::string& name) {
        const auto reply = exchangeUdp(server(), makeQuery(0x4242, name, 1));
        return reply && reply->size() >= 4 &&
               std::vector(reply->end() - 4, reply->end()) == Bytes{0, 0, 0, 0};
    }

    // Polls, within a bound, until the proxy's decision for `name` becomes `blocked`.
    bool waitUntilBlocked(const std::string& name, bool blocked) {
        // Reloads happen asynchronously, so the answer is polled every 20 ms for up to 3 s.
        for (auto deadline = std::chrono::steady_clock::now() + 3s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
            if (isAnsweredAsBlocked(name) == blocked) return true;
        return false;
    }

    // Declared before proxy_, so the folder and the fake resolver are created before the proxy and
    // destroyed after it.
    TempFolder folder_;
    FakeResolver resolver_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ProxyProcess> proxy_;
};

// --- dig, over UDP and TCP, IPv4 and IPv6 ---

struct DigCase {
    std::string label;
    std::string name;
    std::string type;
    bool tcp;
    std::string server;
    std::string status;
    std::vector<std::string> answers;
};

class ProxyDig : public ProxyEndToEnd, public ::testing::WithParamInterface<DigCase> {};

TEST_P(ProxyDig, AnswersAsExpected) {
    const DigCase& c = GetParam();
    // Each row is sent to the fixture's proxy, started fresh for the row.
    const auto result = dig(c.server, port_, c.name, c.type, c.tcp);
    ASSERT_TRUE(result) << "dig failed";
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->answers, c.answers);
}

// Blocked answers carry TTL 60; forwarded ones keep the upstream's TTL of 300.
const std::vector<std::string> unspecifiedV4 = {"60 IN A 0.0.0.0"};
const std::vector<std::string> upstreamAnswer = {"300 IN A 192.0.2.1"};

// Subdomains and any letter case of a listed name are blocked; AAAA gets ::, type 65 gets NXDOMAIN
// with no answer, and MX gets an A record for 0.0.0.0. Unlisted names get the upstream's answer;
// the same holds over TCP and IPv6.
INSTANTIATE_TEST_SUITE_P(
    Queries, ProxyDig,
    ::testing::Values(
        DigCase{"ListedName", "blocked.example", "A", false, "127.0.0.1", "NOERROR", unspecifiedV4},
        DigCase{"Subdomain", "ads.blocked.example", "A", false, "127.0.0.1", "NOERROR", unspecifiedV4},
        DigCase{"MixedCase", "Ads.Blocked.Example", "A", false, "127.0.0.1", "NOERROR", unspecifiedV4},
        DigCase{"AAAA", "blocked.example", "AAAA", false, "127.0.0.1", "NOERROR", {"60 IN AAAA ::"}},
        DigCase{"Https", "blocked.example", "TYPE65", false, "127.0.0.1", "NXDOMAIN", {}},
        DigCase{"MxGetsA", "blocked.example", "MX", false, "127.0.0.1", "NOERROR", unspecifiedV4},
        DigCase{"Forwarded", "notblocked.example", "A", false, "127.0.0.1", "NOERROR", upstreamAnswer},
        DigCase{"OverIPv6", "blocked.example", "A", false, "::1", "NOERROR", unspecifiedV4},
        DigCase{"ForwardedOverIPv6", "allowed.example", "A", false, "::1", "NOERROR", upstreamAnswer},
        DigCase{"Tcp", "blocked.example", "A", true, "127.0.0.1", "NOERROR", unspecifiedV4},
        DigCase{"TcpAAAA", "www.blocked.example", "AAAA", true, "127.0.0.1", "NOERROR", {"60 IN AAAA ::"}},
        DigCase{"TcpHttpsOverIPv6", "blocked.example", "TYPE65", true, "::1", "NXDOMAIN", {}},
        DigCase{"TcpForwarded", "allowed.example", "A", true, "127.0.0.1", "NOERROR", upstreamAnswer},
        DigCase{"TcpForwardedOverIPv6", "allowed.example", "A", true, "::1", "NOERROR", upstreamAnswer}),
    [](const ::testing::TestParamInfo<DigCase>& row) { return row.param.label; });

// --- raw sockets: bytes ---

// ID 0x1234, RD, one question ads.example.com A IN, and the exact reply for it.
const Bytes workedQuery = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x03, 0x61, 0x64, 0x73, 0x07, 0x65, 0x78, 0x61, 0x6D, 0x70,
                           0x6C, 0x65, 0x03, 0x63, 0x6F, 0x6D, 0x00, 0x00, 0x01, 0x00, 0x01};
// Compared byte for byte, so any change in the blocked reply's header, TTL or layout fails the
// test.
const Bytes workedReply = {0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03,
                           0x61, 0x64, 0x73, 0x07, 0x65, 0x78, 0x61, 0x6D, 0x70, 0x6C, 0x65, 0x03, 0x63,
                           0x6F, 0x6D, 0x00, 0x00, 0x01, 0x00, 0x01, 0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01,
                           0x00, 0x00, 0x00, 0x3C, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};

// UDP over IPv4, TCP over IPv6; a blocked name must never reach the upstream.
TEST_F(ProxyEndToEnd, BlockedReplyIsExactOverUdpAndTcp) {
    EXPECT_EQ(exchangeUdp(server(), workedQuery), workedReply);
    TcpClient client(server("::1"));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.sendMessage(workedQuery));
    EXPECT_EQ(client.receiveMessage(), workedReply);
    EXPECT_TRUE(resolver_.queries().empty());
}

class ProxyForwarding : public ProxyEndToEnd,
                        public ::testing::WithParamInterface<std::tuple<FakeResolver::Mode, bool>> {};

// The proxy passes the upstream's reply through as it is, even when its ID differs from the
// query's or it is not DNS at all.
TEST_P(ProxyForwarding, RelaysBothWaysUnchanged) {
    const auto [mode, tcp] = GetParam();
    resolver_.setMode(mode);
    const Bytes query = makeQuery(0xBEEF, "allowed.example", 1);
    std::optional<Bytes> reply;
    if (tcp) {
        TcpClient client(server());
        ASSERT_TRUE(client.sendMessage(query));
        reply = client.receiveMessage();
    } else {
        reply = exchangeUdp(server(), query);
    }
    ASSERT_TRUE(reply);
    // Exactly one query reached the upstream: no retry and no change to the query.
    ASSERT_EQ(resolver_.queries().size(), 1u);
    EXPECT_EQ(resolver_.queries().back(), query);
    EXPECT_EQ(*reply, resolver_.answers().back());
    EXPECT_EQ(*reply, FakeResolver::answerFor(query, mode));
}

using ForwardingCase = std::tuple<FakeResolver::Mode, bool>;

std::string forwardingName(const ::testing::TestParamInfo<ForwardingCase>& row) {
    // Indexed by the mode's numeric value, so the names must follow FakeResolver::Mode's order.
    static const char* modes[] = {"Answer", "OtherId", "Silent", "Garbage"};
    return std::string(modes[static_cast<int>(std::get<0>(row.param))]) +
           (std::get<1>(row.param) ? "OverTcp" : "OverUdp");
}

// The silent mode is left out: a silent upstream gives no reply, and the test asserts one.
INSTANTIATE_TEST_SUITE_P(Upstream, ProxyForwarding,
                         ::testing::Combine(::testing::Values(FakeResolver::Mode::answer,
                                                              FakeResolver::Mode::otherId,
                                                              FakeResolver::Mode::garbage),
                                            ::testing::Bool()),
                         forwardingName);

TEST_F(ProxyEndToEnd, EachClientGetsItsOwnAnswersFromABurst) {
    // Three clients send interleaved bursts, so batches mix clients and blocked and forwarded queries.
    constexpr int clients = 3, perClient = 20;
    int fds[clients];
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::map<std::uint16_t, Bytes> sent;
    // One socket per client, so each socket must receive only the answers to its own queries.
    for (int& fd : fds) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < perClient; ++i) {
        for (int c = 0; c < clients; ++c) {
            // ID = client × 1000 + index, so id / 1000 gives the client and id % 1000 the index:
            // client 2, query 7 gives 2007.
            const auto id = static_cast<std::uint16_t>(c * 1000 + i);
            const Bytes query =
                makeQuery(id, i % 2 ? "allowed.example" : "x.blocked.example", i % 3 ? 1 : 28);
            sent[id] = query;
            ::sendto(fds[c], query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    }
    for (int c = 0; c < clients; ++c) {
        for (int i = 0; i < perClient; ++i) {
            // A two-second receive timeout, so a lost answer fails the ASSERT instead of hanging.
            timeval wait{2, 0};
            ::setsockopt(fds[c], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
            Bytes reply(4096);
            const ssize_t n = ::recv(fds[c], reply.data(), reply.size(), 0);
            ASSERT_GT(n, 12) << "client " << c << " answer " << i;
            reply.resize(static_cast<std::size_t>(n));
            // The ID is the reply's first two bytes, in network order.
            const auto id = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
            ASSERT_EQ(id / 1000, c) << "an answer reached the wrong client";
            const Bytes& query = sent.at(id);
            const int index = id % 1000;
            if (index % 2) {
                EXPECT_EQ(reply, FakeResolver::answerFor(query, FakeResolver::Mode::answer));
            } else {
                // A blocked reply is its query plus one answer record: 12 fixed bytes with a name
                // pointer, and 4 address bytes for A (16) or 16 for AAAA (28). Index 0 is AAAA, so
                // + 28; index 2 is A, so + 16.
                EXPECT_EQ(reply.size(), query.size() + (index % 3 ? 16u : 28u));
            }
        }
        ::close(fds[c]);
    }
}

// --- TCP framing ---

TEST_F(ProxyEndToEnd, TcpAnswersQueriesSentBackToBackAndInPieces) {
    TcpClient client(server());
    const Bytes blocked = makeQuery(1, "blocked.example", 1);
    const Bytes allowed = makeQuery(2, "allowed.example", 1);
    // Both framed messages in one stream, the forwarded one first.
    Bytes both = framed(allowed);
    const Bytes second = framed(blocked);
    both.insert(both.end(), second.begin(), second.end());
    // Seven bytes at a time with 1 ms gaps, so messages reach the proxy in pieces and one piece
    // can hold the end of one message and the start of the next.
    for (std::size_t i = 0; i < both.size(); i += 7) {
        ASSERT_TRUE(client.sendRaw(Bytes(both.begin() + static_cast<long>(i),
                                         both.begin() + static_cast<long>(std::min(both.size(), i + 7)))));
        std::this_thread::sleep_for(1ms);
    }
    std::map<int, Bytes> replies;
    // The two replies may come in either order, so they are keyed by their ID's low byte (IDs 1
    // and 2).
    for (int i = 0; i < 2; ++i) {
        auto reply = client.receiveMessage();
        ASSERT_TRUE(reply);
        replies[(*reply)[1]] = *reply;
    }
    EXPECT_EQ(replies[1].size(), blocked.size() + 16);
    EXPECT_EQ(replies[2], FakeResolver::answerFor(allowed, FakeResolver::Mode::answer));
}

TEST_F(ProxyEndToEnd, TcpZeroLengthMessageClosesTheConnection) {
    TcpClient client(server());
    // A zero-length message makes the proxy close the connection.
    ASSERT_TRUE(client.sendRaw({0, 0}));
    EXPECT_TRUE(client.closedByPeer(2s));
}

// --- reload through the notify socket ---

TEST_F(ProxyEndToEnd, PostReloadsTheList) {
    ASSERT_TRUE(isAnsweredAsBlocked("blocked.example"));
    writeTextFile(blocklist(), "other.example\n");
    // After the post the new list replaces the old one entirely, and it applies to subdomains over
    // TCP too.
    ASSERT_TRUE(proxy::postUnixNotification(notifySocket(), reloadName));
    EXPECT_TRUE(waitUntilBlocked("other.example", true));
    EXPECT_FALSE(isAnsweredAsBlocked("blocked.example"));
    EXPECT_EQ(dig("127.0.0.1", port_, "www.other.example", "A", true)->answers, unspecifiedV4);
}

TEST_F(ProxyEndToEnd, PostOfAnotherNameChangesNothing) {
    writeTextFile(blocklist(), "other.example\n");
    ASSERT_TRUE(proxy::postUnixNotification(notifySocket(), "com.tarnwick.hushgate.somethingElse"));
    // The trailing line break makes this name differ from reloadName.
    ASSERT_TRUE(proxy::postUnixNotification(notifySocket(), std::string(reloadName) + "\n"));
    std::this_thread::sleep_for(300ms);  // time enough for a post to be handled; nothing may change
    EXPECT_TRUE(isAnsweredAsBlocked("blocked.example"));
    EXPECT_FALSE(isAnsweredAsBlocked("other.example"));
}

TEST_F(ProxyEndToEnd, DeletedFileAndPostKeepTheList) {
    // A deleted list file leaves the list loaded before in force, instead of emptying it;
    // ads.example.com stays blocked through the example.com entry.
    std::filesystem::remove(blocklist());
    ASSERT_TRUE(proxy::postUnixNotification(notifySocket(), reloadName));
    std::this_thread::sleep_for(300ms);  // time enough for the post to be handled
    EXPECT_TRUE(isAnsweredAsBlocked("blocked.example"));
    EXPECT_TRUE(isAnsweredAsBlocked("ads.example.com"));
}

// --- system lists beside the user's ---

TEST_F(ProxyEndToEnd, EmptiedUserListLeavesTheSystemListsInForce) {
    writeTextFile(blocklist(), "");
    ASSERT_TRUE(proxy::postUnixNotification(notifySocket(), reloadName));
    // Waiting for example.com to be let through shows the reload ran before the system lists are
    // checked.
    EXPECT_TRUE(waitUntilBlocked("example.com", false));
    for (const char* name : {"builtin.example", "www.admin.example", "subscribed.example"})
        EXPECT_TRUE(isAnsweredAsBlocked(name)) << name;
}

TEST_F(ProxyEndToEnd, SighupReadsEveryListAgain) {
    // SIGHUP reads every list again: the admin list's new contents, and the disabled-lists file
    // naming doh, which turns off the builtin doh.txt list.
    writeTextFile(folder_.file("admin/admin.txt"), "later.example\n");
    writeTextFile(folder_.file("disabled-lists"), "doh\n");
    proxy_->signal(SIGHUP);
    EXPECT_TRUE(waitUntilBlocked("later.example", true));
    EXPECT_FALSE(isAnsweredAsBlocked("admin.example"));
    EXPECT_FALSE(isAnsweredAsBlocked("builtin.example"));  // turned off
    EXPECT_TRUE(isAnsweredAsBlocked("blocked.example"));   // still the user's
}

TEST_F(ProxyEndToEnd, StatusFileTellsEveryListAndGoesWithTheProxy) {
    // The mask keeps only the permission bits, leaving out the file type.
    struct stat info {};
    ASSERT_EQ(::stat(statusFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::ifstream file(statusFile());
    const auto status = nlohmann::json::parse(file);
    EXPECT_EQ(status["version"], 1);
    EXPECT_EQ(status["pid"], proxy_->pid());
    EXPECT_EQ(status["listen"], nlohmann::json::array({"127.0.0.1:" + std::to_string(port_),
                                                       "[::1]:" + std::to_string(port_)}));
    EXPECT_EQ(status["upstream"], "127.0.0.1:" + std::to_string(resolver_.port()));
    EXPECT_EQ(status["canary"], "use-application-dns.net");
    // 2 user + 1 builtin + 2 admin + 1 subscription = 6 entries, less 1 for the name in two lists
    // gives 5.
    EXPECT_EQ(status["entries"], 5);  // builtin.example, in two lists, counted once
    std::vector<std::tuple<std::string, std::string, int>> lists;
    for (const auto& list : status["lists"]) {
        lists.emplace_back(list["kind"], list["name"], list["entries"]);
        EXPECT_EQ(list["error"], "");
        EXPECT_TRUE(list["loadedAt"].get<std::string>().ends_with("Z"));
    }
    // Lists come in the order user, builtin, admin, subscription, each named by its file name
    // without ".txt"; the user list is named blocklist.
    EXPECT_EQ(lists, (std::vector<std::tuple<std::string, std::string, int>>{{"user", "blocklist", 2},
                                                                             {"builtin", "doh", 1},
                                                                             {"admin", "admin", 2},
                                                                             {"subscription", "family", 1}}));
    proxy_->signal(SIGTERM);
    EXPECT_EQ(proxy_->waitForExit(), 0);
    // The proxy is already stopped; resetting proxy_ keeps TearDown from signalling it again.
    proxy_.reset();
    // The status file is removed when the proxy exits cleanly.
    EXPECT_FALSE(std::filesystem::exists(statusFile()));
}

// --- process: stop, errors ---

TEST_F(ProxyEndToEnd, SigtermStopsCleanlyAndRemovesTheSocket) {
    // The notify socket exists while the proxy runs and is removed on a clean stop, with nothing
    // on stderr.
    ASSERT_TRUE(std::filesystem::exists(notifySocket()));
    proxy_->signal(SIGTERM);
    EXPECT_EQ(proxy_->waitForExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(notifySocket()));
    EXPECT_EQ(proxy_->standardError(), "");
    proxy_.reset();
}

TEST_F(ProxyEndToEnd, SigintStopsCleanly) {
    proxy_->signal(SIGINT);
    EXPECT_EQ(proxy_->waitForExit(), 0);
    proxy_.reset();
}

// A second proxy on the same notify socket exits 1 and reports the socket in use, while the first
// proxy keeps its socket and keeps answering.
TEST_F(ProxyEndToEnd, SecondProxyOnTheSameNotifySocketFails) {
    ProxyProcess second({"--listen", "127.0.0.1:" + std::to_string(freeLoopbackPort()), "--blocklist",
                         blocklist(), "--notify-socket", notifySocket()});
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.standardError().find("in use"), std::string::npos) << second.standardError();
    EXPECT_TRUE(isAnsweredAsBlocked("blocked.example"));  // the first one keeps its socket
    EXPECT_TRUE(std::filesystem::exists(notifySocket()));
}

// A bad command line or an address that cannot be bound: one line on stderr, an exit code, no "ready".
struct FailureCase {
    std::string label;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
};

class ProxyStartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProxyStartFailure, ReportsOneLineAndExits) {
    const FailureCase& c = GetParam();
    TempFolder folder;
    writeTextFile(folder.file("list.txt"), "blocked.example\n");
    std::vector<std::string> args = {"--notify-socket", folder.file("notify.sock"), "--blocklist",
                                     folder.file("list.txt"), "--no-system-lists"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    // Busy-port rows: hold the port with a socket of the named kind.
    int holder = -1;
    // In the busy-port rows the message column names the kind of socket to hold; the last argument
    // is replaced with the held port's address.
    if (c.message == "udp" || c.message == "tcp") {
        const std::uint16_t port = freeLoopbackPort();
        holder = ::socket(AF_INET, (c.message == "udp" ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A TCP port is only busy once a socket listens on it; for UDP the bind is enough.
        if (c.message == "tcp") ::listen(holder, 1);
        args.back() = "127.0.0.1:" + std::to_string(port);
    }

    ProxyProcess proxy(args);
    const auto exitCode = proxy.waitForExit();
    // The port is held until the proxy has exited.
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(exitCode, c.exitCode);
    const std::string error = proxy.standardError();
    EXPECT_TRUE(error.starts_with("hushgate-proxy: ")) << error;
    // Exactly one line break: the error is one line.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    // A busy-port row expects the "cannot listen" message, since its message column holds the
    // socket kind.
    const std::string expected = holder >= 0 ? "cannot listen on 127.0.0.1:" : c.message;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_EQ(proxy.standardOutput().find("ready"), std::string::npos);
    // A failed start leaves no notify socket behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("notify.sock")));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ProxyStartFailure,
    ::testing::Values(FailureCase{"UnknownOption", {"--bogus"}, 2, "unknown option '--bogus'"},
                      FailureCase{"Positional", {"stray"}, 2, "unexpected argument 'stray'"},
                      FailureCase{"MissingValue", {"--listen"}, 2, "needs a value"},
                      FailureCase{"NoPort", {"--listen", "127.0.0.1"}, 2, "invalid address '127.0.0.1'"},
                      FailureCase{"BadIPv4", {"--listen", "256.0.0.1:53"}, 2, "invalid address"},
                      FailureCase{"IPv6WithoutBrackets", {"--listen", "::1:53"}, 2, "invalid address"},
                      FailureCase{"PortTooLarge", {"--listen", "[::1]:65536"}, 2, "invalid address"},
                      FailureCase{"HostName", {"--upstream", "resolver.example:53"}, 2, "invalid address"},
                      FailureCase{"NoThreads", {"--threads", "0"}, 2, "invalid thread count"},
                      FailureCase{"PortZero", {"--listen", "127.0.0.1:0"}, 2, "invalid address"},
                      FailureCase{"AddressNotOnThisMachine",
                                  {"--listen", "192.0.2.1:5353"},
                                  1,
                                  "cannot listen on 192.0.2.1:5353"},
                      FailureCase{"BusyUdpPort", {"--listen", "PORT"}, 1, "udp"},
                      FailureCase{"BusyTcpPort", {"--listen", "PORT"}, 1, "tcp"}),
    [](const ::testing::TestParamInfo<FailureCase>& row) { return row.param.label; });

// --help prints usage on stdout and exits 0 without listening anywhere.
TEST(ProxyHelp, PrintsUsageAndExitsZero) {
    ProxyProcess proxy({"--help"});
    EXPECT_EQ(proxy.waitForExit(), 0);
    EXPECT_NE(proxy.standardOutput().find("Usage: hushgate-proxy [--listen ADDR:PORT]..."),
              std::string::npos);
}

}  // namespace
}  // namespace hushgate::test
