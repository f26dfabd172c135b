// The server in-process, with short time-outs, for the paths whose default time-outs are too long for
// the end-to-end suite.
#include "ProxyServer.h"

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
    void start(FakeResolver::Mode mode) {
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
        settings.upstreamTimeout = 200ms;
        settings.tcpIdleTimeout = 300ms;
        settings.handleSignals = false;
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

TEST_F(ProxyServerTest, IdleConnectionIsClosed) {
    start(FakeResolver::Mode::answer);
    TcpClient client(tcp());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closedByPeer(3s));
}

TEST_F(ProxyServerTest, PrefixPromisingMoreThanArrivesClosesTheConnection) {
    start(FakeResolver::Mode::answer);
    TcpClient client(tcp());
    const Bytes query = test::makeQuery(1, "blocked.example", 1);
    ASSERT_TRUE(client.sendRaw(test::framed(query, query.size() + 10)));
    EXPECT_TRUE(client.closedByPeer(3s));
}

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

TEST_F(ProxyServerTest, SilentUpstreamGetsTheClientNothing) {
    start(FakeResolver::Mode::silent);
    EXPECT_EQ(test::exchangeUdp(udp(), test::makeQuery(1, "allowed.example", 1), 600ms), std::nullopt);
    TcpClient client(tcp());
    ASSERT_TRUE(client.sendMessage(test::makeQuery(2, "allowed.example", 1)));
    EXPECT_EQ(client.receiveMessage(600ms), std::nullopt);
    EXPECT_EQ(resolver->queries().size(), 2u);
    // The blocked path is unaffected.
    EXPECT_TRUE(test::exchangeUdp(udp(), test::makeQuery(3, "blocked.example", 1)));
}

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
