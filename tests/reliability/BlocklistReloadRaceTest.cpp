// The blocklist swapped while queries are decided on other threads. Every decision must use the old
// list or the new one, never a mix, and (under ThreadSanitizer) without a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BlocklistSet.h"
#include "DnsClient.h"
#include "FakeFlow.h"
#include "FakePlatform.h"
#include "FakeResolver.h"
#include "ProxyServer.h"
#include "RunningDaemon.h"
#include "TestFiles.h"
#include "UnixNotifyCenter.h"

namespace hushgate::proxy {
namespace {

using namespace std::chrono_literals;

// Two lists that differ in one name each and share one; filler makes each load take real work.
std::string listWith(const std::string& own) {
    // listWith("a.test") gives a.test, both.test and then 3000 filler names, 3002 names in all.
    // a.test is only in list A, b.test is only in list B, and both.test is in each.
    std::string text = own + "\nboth.test\n";
    for (int i = 0; i < 3000; ++i) text += own + "-filler" + std::to_string(i) + ".test\n";
    return text;
}
const std::string listA = listWith("a.test");
const std::string listB = listWith("b.test");

std::vector<std::uint8_t> query(std::uint16_t id, const std::string& name) {
    return test::makeQuery(id, name, 1);
}

TEST(BlocklistReloadRace, EachBatchIsDecidedAgainstOneWholeList) {
    testing::FakePlatform fake;
    // With connections refused, open.test gets no reply written to the flow, so a batch decided
    // against one list yields exactly two writes.
    fake.upstream.refuseConnections();  // forwarded queries end at once
    ProviderOptions options;
    options.blocklistPath = "/lists/blocklist.txt";
    fake.files.put(*options.blocklistPath, listA);
    const auto provider = DNSProxyProvider::create(fake.platform(), options);
    provider->startProxyWithOptions(nullptr);

    // Bounded: the deciders run for as long as the loader makes its 200 swaps.
    std::atomic<bool> loading{true};
    // On each of the 200 iterations the loader rewrites the file, then reloads. The first write (i
    // = 0) is listB, and the writes alternate after that.
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            fake.files.put(*options.blocklistPath, i % 2 ? listA : listB);
            provider->loadBlocklist();
        }
        loading = false;
    });

    const std::vector<std::vector<std::uint8_t>> batch = {query(1, "www.a.test"), query(2, "www.b.test"),
                                                          query(3, "www.both.test"), query(4, "open.test")};
    const std::vector<Endpoint> endpoints = {testing::endpoint(1), testing::endpoint(2), testing::endpoint(3),
                                             testing::endpoint(4)};
    std::atomic<int> mixed{0}, wrongReply{0}, wrongMatch{0};
    std::vector<std::thread> deciders;
    for (int t = 0; t < 3; ++t) {
        deciders.emplace_back([&] {
            while (loading) {
                // These hold whichever list is in force: a subdomain of both.test must be blocked,
                // and open.test never.
                if (!provider->isBlocked("x.both.test") || provider->isBlocked("open.test")) ++wrongMatch;
                const bool a = provider->isBlocked("a.test");
                const bool b = provider->isBlocked("b.test");
                (void)a, (void)b;  // each alone may see either list

                auto flow = std::make_shared<testing::FakeFlow>();
                std::vector<ByteView> views(batch.begin(), batch.end());
                // The whole batch goes in one call. Against list A, writes go to endpoints 1 and
                // 3; against list B, to endpoints 2 and 3. A mix of the two lists would give one
                // or three writes.
                provider->handleDatagrams(
                    {std::span<const ByteView>(views), std::span<const Endpoint>(endpoints), {}}, flow);
                const auto writes = flow->writes();
                // both.test and exactly one of a.test and b.test; open.test is forwarded.
                if (writes.size() != 2) {
                    ++mixed;
                    continue;
                }
                // own is 0 if the first write went to endpoint 1 and 1 otherwise. The next check
                // then confirms the pair is (own, third) in batch order, which rules out writes to
                // endpoint 4.
                const std::size_t own = writes[0].endpoint == endpoints[0] ? 0 : 1;
                if (!(writes[0].endpoint == endpoints[own]) || !(writes[1].endpoint == endpoints[2])) ++mixed;
                if (writes[0].datagram != test::expectedBlockedReply(batch[own]) ||
                    writes[1].datagram != test::expectedBlockedReply(batch[2]))
                    ++wrongReply;
            }
        });
    }
    // The deciders loop until `loading` clears, so the loader is joined first. The decider joins
    // then return after their current round.
    loader.join();
    for (auto& decider : deciders) decider.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(wrongReply, 0);
    EXPECT_EQ(wrongMatch, 0);
}

// The same through the Linux front end: UDP and TCP clients against the server in-process while
// reload posts arrive on its notify socket.
TEST(BlocklistReloadRace, ServerAnswersConsistentlyWhileReloading) {
    test::TempFolder folder;
    test::FakeResolver resolver;
    const std::string listPath = folder.file("blocklist.txt");
    test::writeTextFile(listPath, listA);
    ProxyServerSettings settings;
    settings.commandLine.listen = {{"127.0.0.1", test::freeLoopbackPort(), false}};
    settings.commandLine.upstream = {"127.0.0.1", resolver.port(), false};
    settings.commandLine.blocklist = listPath;
    settings.commandLine.notifySocket = folder.file("notify.sock");
    // Without system lists, only the user list decides, so x.both.test is blocked and
    // a.test/b.test flip with each reload.
    settings.commandLine.systemLists = false;
    settings.commandLine.statusFile = folder.file("status.json");
    settings.commandLine.threads = 3;
    settings.upstreamTimeout = 2s;
    // Signal handling stays off because the server runs inside the test process.
    settings.handleSignals = false;
    std::string error;
    auto server = ProxyServer::start(settings, error);
    ASSERT_TRUE(server) << error;
    const test::LoopbackAddress address{"127.0.0.1", settings.commandLine.listen[0].port};

    std::atomic<bool> done{false};
    // Keeps rewriting and posting every 2 ms until both clients are finished, so every query can
    // meet a reload in progress.
    std::thread reloader([&] {
        for (int i = 0; !done; ++i) {
            test::writeTextFile(listPath, i % 2 ? listA : listB);
            postUnixNotification(settings.commandLine.notifySocket, blocklistUpdatedNotification);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::atomic<int> wrong{0}, lost{0};
    auto client = [&](bool tcp) {
        std::unique_ptr<test::TcpClient> connection;
        if (tcp) connection = std::make_unique<test::TcpClient>(address);
        // Each round sends two queries; TCP reuses one connection throughout, while each UDP query
        // is a separate exchange.
        for (int i = 0; i < 300; ++i) {
            const auto id = static_cast<std::uint16_t>(i);
            const auto always = query(id, "x.both.test");
            // Which list is in force at that moment is unknown, so either the blocked reply or the
            // resolver's answer is accepted. x.both.test accepts only the blocked reply.
            const auto either = query(id, i % 2 ? "a.test" : "b.test");
            const std::vector<std::uint8_t>* asked[] = {&always, &either};
            for (const auto* q : asked) {
                std::optional<test::Bytes> answer;
                if (tcp) {
                    if (connection->sendMessage(*q)) answer = connection->receiveMessage();
                } else {
                    answer = test::exchangeUdp(address, *q);
                }
                // A missing answer counts as lost rather than wrong.
                if (!answer) {
                    ++lost;
                } else if (*answer != test::expectedBlockedReply(*q) &&
                           (q == &always ||
                            *answer != test::FakeResolver::answerFor(*q, test::FakeResolver::Mode::answer))) {
                    ++wrong;
                }
            }
        }
    };
    std::thread udpClient(client, false), tcpClient(client, true);
    udpClient.join();
    tcpClient.join();
    // Reloads stop only after both clients finish; the server is stopped last, once the reloader
    // has ended.
    done = true;
    reloader.join();
    server->stop();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace hushgate::proxy
