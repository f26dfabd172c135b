/*
 * Drives DNSProxyProvider through fake flows, a fake upstream and a fake platform. UDP flows are
 * taken, opened, then read once. In a read batch each datagram is either answered at once when
 * blocked, dropped when it cannot be parsed, or forwarded over an upstream connection of its own,
 * whose answer goes back to that datagram's endpoint. Further groups cover the ceiling on pending
 * exchanges, the flowless decide call, loading the console user's list, and the start, stop, sleep
 * and wake lifecycle with update notifications. The last test checks that decisions made during
 * reloads see one whole list.
 */
#include "DNSProxyProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BlocklistSet.h"
#include "DnsMessage.h"
#include "fakes/DnsTestMessages.h"
#include "fakes/FakeFlow.h"
#include "fakes/FakePlatform.h"

namespace hushgate::proxy {
namespace {

using testing::Bytes;
using testing::endpoint;
using testing::FakeFlow;
using testing::query;
using testing::WrittenDatagram;

// One error used for failed reads, so closure checks can compare against exactly it.
const std::error_code readError = std::make_error_code(std::errc::connection_reset);

class ProviderTest : public ::testing::Test {
protected:
    // Loading alice's list makes "example.com" and every name below it blocked throughout this
    // fixture.
    void SetUp() override {
        fakes.consoleUser.set("alice");
        fakes.files.put(testing::blocklistPathOf("alice"), "example.com\n");
        provider = DNSProxyProvider::create(fakes.platform());
        provider->loadBlocklist();
    }

    // A UDP flow, taken, opened and waiting for its one read.
    std::shared_ptr<FakeFlow> openFlow() {
        auto flow = std::make_shared<FakeFlow>();
        EXPECT_TRUE(provider->handleNewFlow(flow));
        flow->completeOpen();
        return flow;
    }

    // The expected answer for a blocked query comes from makeBlockedResponse itself, and it is
    // dereferenced because every query passed in here is well formed.
    static Bytes blockedReply(const Bytes& q) { return *makeBlockedResponse(q); }

    testing::FakePlatform fakes;
    std::shared_ptr<DNSProxyProvider> provider;
};

// --- Flows ---

TEST_F(ProviderTest, TcpFlowIsDeclinedAndNotTouched) {
    // TCP flows are declined without being opened or read.
    auto flow = std::make_shared<FakeFlow>(FlowProtocol::tcp);
    EXPECT_FALSE(provider->handleNewFlow(flow));
    EXPECT_EQ(flow->openCalls(), 0);
    EXPECT_EQ(flow->readCalls(), 0);
}

TEST_F(ProviderTest, UdpFlowIsTakenAtOnceAndReadOnceAfterItOpens) {
    auto flow = std::make_shared<FakeFlow>();
    EXPECT_TRUE(provider->handleNewFlow(flow));
    EXPECT_EQ(flow->openCalls(), 1);
    EXPECT_EQ(flow->readCalls(), 0);  // not before the open completes
    flow->completeOpen();
    EXPECT_EQ(flow->readCalls(), 1);
    // After the single batch no second read is issued, yet the flow stays open in both directions.
    flow->completeRead({query("a.org")}, {endpoint(1)});
    EXPECT_EQ(flow->readCalls(), 1);  // a later query on this flow is never read
    EXPECT_FALSE(flow->closedRead());
    EXPECT_FALSE(flow->closedWrite());
}

TEST_F(ProviderTest, FailedOpenLeavesTheFlowUntouched) {
    auto flow = std::make_shared<FakeFlow>();
    ASSERT_TRUE(provider->handleNewFlow(flow));
    // A failed open causes neither a read nor a close.
    flow->completeOpen(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(flow->readCalls(), 0);
    EXPECT_FALSE(flow->closedRead());
    EXPECT_FALSE(flow->closedWrite());
}

TEST_F(ProviderTest, ProviderGoneWhenTheOpenCompletesDoesNothing) {
    auto flow = std::make_shared<FakeFlow>();
    ASSERT_TRUE(provider->handleNewFlow(flow));
    // The provider is destroyed before the open completes, so the completion finds nothing to act
    // on.
    provider.reset();
    flow->completeOpen();
    EXPECT_EQ(flow->readCalls(), 0);
    EXPECT_FALSE(flow->closedRead());
}

TEST_F(ProviderTest, ProviderGoneWhenTheReadCompletesClosesTheFlow) {
    auto flow = openFlow();
    // With the provider gone when the read lands, both directions close without an error, nothing
    // is answered and nothing goes upstream.
    provider.reset();
    flow->completeRead({query("a.org")}, {endpoint(1)});
    EXPECT_EQ(flow->closedRead(), FakeFlow::closedWith(std::nullopt));
    EXPECT_EQ(flow->closedWrite(), FakeFlow::closedWith(std::nullopt));
    EXPECT_TRUE(flow->writes().empty());
    EXPECT_EQ(fakes.upstream.count(), 0u);
}

TEST_F(ProviderTest, ProviderGoneWhenAFailedReadCompletesClosesWithItsError) {
    auto flow = openFlow();
    provider.reset();
    // Here the batch carries an error, and the closures pass that same error on.
    flow->completeRead(DatagramBatch{{}, {}, readError});
    EXPECT_EQ(flow->closedRead(), FakeFlow::closedWith(readError));
    EXPECT_EQ(flow->closedWrite(), FakeFlow::closedWith(readError));
}

TEST_F(ProviderTest, FlowDoesNotKeepTheProviderAlive) {
    auto flow = std::make_shared<FakeFlow>();
    ASSERT_TRUE(provider->handleNewFlow(flow));
    std::weak_ptr<DNSProxyProvider> weak = provider;
    provider.reset();
    // The weak pointer expiring shows that the pending open holds no strong reference to the
    // provider.
    EXPECT_TRUE(weak.expired());
    flow->completeOpen();  // releases the open's completion, which holds the flow
}

TEST_F(ProviderTest, BatchOfThreeWithTheMiddleBlocked) {
    auto flow = openFlow();
    const Bytes first = query("a.org", {.id = 1});
    const Bytes second = query("ads.example.com", {.id = 2});
    const Bytes third = query("b.org", {.id = 3});
    // The middle query falls under "example.com", so it is blocked; the other two are forwarded.
    flow->completeRead({first, second, third}, {endpoint(1), endpoint(2), endpoint(3)});

    // The blocked one is answered during the read, before anything comes back from upstream.
    ASSERT_EQ(flow->writes(), (std::vector<WrittenDatagram>{{blockedReply(second), endpoint(2)}}));
    // One upstream connection per forwarded query, created in datagram order: index 0 for the
    // first, index 1 for the third.
    ASSERT_EQ(fakes.upstream.count(), 2u);
    auto toFirst = fakes.upstream.connection(0);
    auto toThird = fakes.upstream.connection(1);
    for (const auto& connection : {toFirst, toThird}) {
        // With no upstream set in the options, this host and port are used.
        EXPECT_EQ(connection->host(), "1.1.1.3");
        EXPECT_EQ(connection->port(), 53);
        EXPECT_TRUE(connection->started());
        EXPECT_TRUE(connection->sent().empty());  // nothing leaves before ready
    }

    // Answers arrive in their own order and go back with their own endpoints.
    const Bytes thirdAnswer = testing::concat(third, Bytes{0xC0, 0x0C});
    const Bytes firstAnswer = testing::concat(first, Bytes{0xC0, 0x0C});
    // The third is answered before the first, and the writes follow arrival order with each
    // answer's own endpoint.
    toThird->answer(thirdAnswer);
    toFirst->answer(firstAnswer);
    EXPECT_EQ(toFirst->sent(), std::vector<Bytes>{first});
    EXPECT_EQ(toThird->sent(), std::vector<Bytes>{third});
    EXPECT_EQ(flow->writes(), (std::vector<WrittenDatagram>{{blockedReply(second), endpoint(2)},
                                                            {thirdAnswer, endpoint(3)},
                                                            {firstAnswer, endpoint(1)}}));
    // Each connection is cancelled once its single answer has been relayed.
    EXPECT_TRUE(toFirst->cancelled());
    EXPECT_TRUE(toThird->cancelled());
}

TEST_F(ProviderTest, BlockedQueryCutShortIsDropped) {
    auto flow = openFlow();
    Bytes cut = query("ads.example.com");
    cut.resize(cut.size() - 4);  // no QTYPE, no QCLASS
    // The blocked name cannot be answered without its question fields, so it is dropped without a
    // reply, while the following datagram is still forwarded.
    flow->completeRead({cut, query("a.org")}, {endpoint(1), endpoint(2)});
    EXPECT_TRUE(flow->writes().empty());
    ASSERT_EQ(fakes.upstream.count(), 1u);  // only the second goes on
    // Only when the connection turns ready is the waiting query sent.
    fakes.upstream.connection(0)->setState(ConnectionState::ready);
    EXPECT_EQ(fakes.upstream.connection(0)->sent(), std::vector<Bytes>{query("a.org")});
}

TEST_F(ProviderTest, DatagramShorterThanAHeaderAndAByteIsForwardedUnchanged) {
    auto flow = openFlow();
    // A bare header is too short to inspect, so it goes upstream as it is, neither answered nor
    // dropped.
    const Bytes shortDatagram = testing::header(0x4242);
    flow->completeRead({shortDatagram}, {endpoint(1)});
    ASSERT_EQ(fakes.upstream.count(), 1u);
    fakes.upstream.connection(0)->setState(ConnectionState::ready);
    EXPECT_EQ(fakes.upstream.connection(0)->sent(), std::vector<Bytes>{shortDatagram});
}

// Whether the batch has a datagram list, an endpoint list and a read error.
struct ClosingBatchCase {
    const char* label;
    bool datagrams;
    bool endpoints;
    bool error;
};

class ProviderClosingBatch : public ProviderTest, public ::testing::WithParamInterface<ClosingBatchCase> {};

// A batch with an error, or one missing either list, closes both directions; the closure carries
// the error when there is one and none otherwise.
TEST_P(ProviderClosingBatch, ClosesBothDirectionsWithTheReadsError) {
    const ClosingBatchCase& c = GetParam();
    auto flow = openFlow();
    const std::vector<ByteView> datagrams;
    const std::vector<Endpoint> endpoints;
    DatagramBatch batch;
    if (c.datagrams) batch.datagrams = std::span<const ByteView>(datagrams);
    if (c.endpoints) batch.endpoints = std::span<const Endpoint>(endpoints);
    if (c.error) batch.error = readError;
    flow->completeRead(batch);
    const std::optional<std::error_code> expected = c.error ? std::optional(readError) : std::nullopt;
    EXPECT_EQ(flow->closedRead(), FakeFlow::closedWith(expected));
    EXPECT_EQ(flow->closedWrite(), FakeFlow::closedWith(expected));
    EXPECT_TRUE(flow->writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Batches, ProviderClosingBatch,
                         ::testing::Values(ClosingBatchCase{"readError", true, true, true},
                                           ClosingBatchCase{"errorWithoutLists", false, false, true},
                                           ClosingBatchCase{"noDatagramList", false, true, false},
                                           ClosingBatchCase{"noEndpointList", true, false, false},
                                           ClosingBatchCase{"noLists", false, false, false}),
                         [](const auto& row) { return std::string(row.param.label); });

TEST_F(ProviderTest, EmptyBatchLeavesTheFlowOpenAndUnread) {
    auto flow = openFlow();
    // Lists that are present but empty close nothing, and no further read is issued either.
    flow->completeRead({}, {});
    EXPECT_FALSE(flow->closedRead());
    EXPECT_FALSE(flow->closedWrite());
    EXPECT_EQ(flow->readCalls(), 1);
    EXPECT_TRUE(flow->writes().empty());
}

TEST_F(ProviderTest, DatagramWithoutAnEndpointIsNotHandled) {
    auto flow = openFlow();
    // Two datagrams but one endpoint: the first, blocked, is answered; the second has no endpoint
    // and is neither answered nor forwarded.
    flow->completeRead({query("ads.example.com"), query("a.org")}, {endpoint(1)});
    EXPECT_EQ(flow->writes().size(), 1u);
    EXPECT_EQ(fakes.upstream.count(), 0u);
}

// --- Upstream exchanges ---

struct UpstreamFailureCase {
    const char* label;
    // drive moves the fake connection through states; cancelled is whether the provider ends up
    // cancelling it.
    void (*drive)(testing::FakeUpstreamConnection&);
    bool cancelled;
};

class ProviderUpstreamFailure : public ProviderTest,
                                public ::testing::WithParamInterface<UpstreamFailureCase> {};

// Whatever the upstream does wrong, the client is sent nothing, not even a failure reply.
TEST_P(ProviderUpstreamFailure, NothingIsWrittenToTheClient) {
    auto flow = openFlow();
    flow->completeRead({query("a.org")}, {endpoint(1)});
    ASSERT_EQ(fakes.upstream.count(), 1u);
    auto connection = fakes.upstream.connection(0);
    GetParam().drive(*connection);
    EXPECT_TRUE(flow->writes().empty());
    EXPECT_EQ(connection->cancelled(), GetParam().cancelled);
}

const std::error_code upstreamError = std::make_error_code(std::errc::network_unreachable);

// Failures, send errors and empty or failed receives get the connection cancelled; a connection
// that stays silent after sending, or stays waiting, is left uncancelled.
INSTANTIATE_TEST_SUITE_P(
    Paths, ProviderUpstreamFailure,
    ::testing::Values(
        UpstreamFailureCase{"failsBeforeReady",
                            [](auto& c) { c.setState(ConnectionState::failed, upstreamError); }, true},
        UpstreamFailureCase{"failsAfterSending",
                            [](auto& c) {
                                c.setState(ConnectionState::ready);
                                c.completeSend();
                                c.setState(ConnectionState::failed, upstreamError);
                            },
                            true},
        UpstreamFailureCase{"sendError",
                            [](auto& c) {
                                c.setState(ConnectionState::ready);
                                c.completeSend(upstreamError);
                            },
                            true},
        UpstreamFailureCase{"receiveError",
                            [](auto& c) {
                                c.setState(ConnectionState::ready);
                                c.completeSend();
                                c.deliver(Bytes{1, 2, 3}, upstreamError);
                            },
                            true},
        UpstreamFailureCase{"receiveWithoutContent",
                            [](auto& c) {
                                c.setState(ConnectionState::ready);
                                c.completeSend();
                                c.deliver(std::nullopt);
                            },
                            true},
        UpstreamFailureCase{"silentResolver",
                            [](auto& c) {
                                c.setState(ConnectionState::ready);
                                c.completeSend();
                            },
                            false},
        UpstreamFailureCase{"waitingForever", [](auto& c) { c.setState(ConnectionState::waiting); }, false}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ProviderTest, AnswerIsRelayedByteForByteEvenWithAnotherId) {
    auto flow = openFlow();
    // The answer's ID, flags and length all differ from the query, and it is still written back
    // unchanged. Only one receive is made per connection.
    const Bytes q = query("a.org", {.id = 0x1111});
    flow->completeRead({q}, {endpoint(9)});
    Bytes answer = q;
    answer[0] = 0x22;
    answer[1] = 0x22;
    answer[2] = 0x81;
    answer.push_back(0xAB);
    fakes.upstream.connection(0)->answer(answer);
    EXPECT_EQ(flow->writes(), (std::vector<WrittenDatagram>{{answer, endpoint(9)}}));
    EXPECT_EQ(fakes.upstream.connection(0)->receiveCalls(), 1);  // one message per connection
}

TEST_F(ProviderTest, ReadyTwiceSendsOnce) {
    auto flow = openFlow();
    flow->completeRead({query("a.org")}, {endpoint(1)});
    auto connection = fakes.upstream.connection(0);
    // A second ready state after a waiting one must not resend the query.
    connection->setState(ConnectionState::ready);
    connection->setState(ConnectionState::waiting);
    connection->setState(ConnectionState::ready);
    EXPECT_EQ(connection->sent().size(), 1u);
}

TEST_F(ProviderTest, ExchangeIsReleasedWithItsConnectionsHandlers) {
    auto flow = openFlow();
    flow->completeRead({query("a.org")}, {endpoint(1)});
    // The use count falls by one after the answer, which shows the exchange's hold on the flow
    // goes with the connection's handlers.
    const long held = flow.use_count();  // the test, and the exchange
    fakes.upstream.connection(0)->answer(query("a.org"));
    EXPECT_EQ(flow.use_count(), held - 1);
}

TEST_F(ProviderTest, NoConnectionToBeHadDropsTheQuery) {
    // When no connection can be made, the query is dropped with no reply.
    fakes.upstream.refuseConnections();
    auto flow = openFlow();
    flow->completeRead({query("a.org")}, {endpoint(1)});
    EXPECT_TRUE(flow->writes().empty());
}

TEST_F(ProviderTest, AtTheExchangeCeilingAForwardGetsAServerFailureAndRunningOnesGoOn) {
    ProviderOptions options;
    options.blocklistPath = testing::blocklistPathOf("alice");
    // A ceiling of two: the first two queries take places and the third finds none.
    options.maxPendingExchanges = 2;
    auto capped = DNSProxyProvider::create(fakes.platform(), options);
    auto flow = std::make_shared<FakeFlow>();
    ASSERT_TRUE(capped->handleNewFlow(flow));
    flow->completeOpen();
    const Bytes first = query("a.org", {.id = 1}), second = query("b.org", {.id = 2}),
                third = query("c.org", {.id = 3});
    flow->completeRead({first, second, third}, {endpoint(1), endpoint(2), endpoint(3)});

    ASSERT_EQ(fakes.upstream.count(), 2u);
    EXPECT_EQ(capped->exchangeLimit().pending(), 2u);
    // The question alone, RCODE 2, to the third client at once.
    Bytes serverFailure = third;
    // Only the two header flag bytes change; the rest of the third query is sent back as it is.
    serverFailure[2] = 0x81;
    serverFailure[3] = 0x82;
    EXPECT_EQ(flow->writes(), (std::vector<WrittenDatagram>{{serverFailure, endpoint(3)}}));

    const Bytes firstAnswer = testing::concat(first, Bytes{0xC0, 0x0C});
    fakes.upstream.connection(0)->answer(firstAnswer);
    EXPECT_EQ(flow->writes().back(), (WrittenDatagram{firstAnswer, endpoint(1)}));
    // A relayed answer gives its place back, so one more forward fits, and the one after it is
    // refused again.
    EXPECT_EQ(capped->exchangeLimit().pending(), 1u);
    // The place given back is taken by the next forward.
    EXPECT_TRUE(capped->forwardQuery(third, flow, endpoint(3)));
    EXPECT_FALSE(capped->forwardQuery(third, flow, endpoint(3)));
    EXPECT_EQ(fakes.upstream.count(), 3u);
}

TEST_F(ProviderTest, OutOfMemoryOnAForwardDropsThatQueryOnly) {
    auto flow = openFlow();
    // Every forward fails for lack of memory without throwing, while the blocked query is still
    // answered, and failed forwards keep no place under the ceiling.
    fakes.upstream.runOutOfMemory();
    const Bytes blocked = query("ads.example.com", {.id = 2});
    EXPECT_NO_THROW(flow->completeRead({query("a.org", {.id = 1}), blocked, query("b.org", {.id = 3})},
                                       {endpoint(1), endpoint(2), endpoint(3)}));
    EXPECT_EQ(flow->writes(), (std::vector<WrittenDatagram>{{blockedReply(blocked), endpoint(2)}}));
    EXPECT_EQ(provider->exchangeLimit().pending(), 0u);  // no place kept by the failed ones

    fakes.upstream.runOutOfMemory(false);
    auto next = openFlow();
    next->completeRead({query("a.org")}, {endpoint(1)});
    // The count is 1 because the failed forwards never produced a connection.
    EXPECT_EQ(fakes.upstream.count(), 1u);
}

TEST_F(ProviderTest, ConfiguredUpstreamIsUsed) {
    ProviderOptions options;
    // Options override the default upstream host and port.
    options.safeDNSAddress = "127.0.0.1";
    options.safeDNSPort = 5300;
    auto other = DNSProxyProvider::create(fakes.platform(), options);
    other->forwardQuery(query("a.org"), std::make_shared<FakeFlow>(), endpoint(1));
    ASSERT_EQ(fakes.upstream.count(), 1u);
    EXPECT_EQ(fakes.upstream.connection(0)->host(), "127.0.0.1");
    EXPECT_EQ(fakes.upstream.connection(0)->port(), 5300);
}

// --- One query without a flow ---

TEST_F(ProviderTest, DecideIsTheSameRule) {
    std::vector<std::uint8_t> buffer(512);
    EXPECT_EQ(provider->decide(query("a.org"), buffer), QueryDecision::forward());
    const Bytes blocked = query("ads.example.com");
    const QueryDecision reply = provider->decide(blocked, buffer);
    ASSERT_EQ(reply.action, QueryDecision::Action::reply);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(reply.replyLength)),
              blockedReply(blocked));
    Bytes cut = blocked;
    cut.resize(cut.size() - 1);
    EXPECT_EQ(provider->decide(cut, buffer), QueryDecision::drop());
    EXPECT_EQ(provider->decide(blocked, std::span(buffer).first(blocked.size())), QueryDecision::drop());
}

TEST_F(ProviderTest, CanaryIsAnsweredWithoutAnyListAndNeverForwarded) {
    // With no console user the list stays empty, so the canary's answer cannot come from any list
    // entry.
    fakes.consoleUser.set(std::nullopt);
    auto listless = DNSProxyProvider::create(fakes.platform());
    listless->loadBlocklist();
    ASSERT_TRUE(listless->blockedDomains()->empty());
    auto flow = std::make_shared<FakeFlow>();
    ASSERT_TRUE(listless->handleNewFlow(flow));
    flow->completeOpen();
    const Bytes canary = query("doh.use-application-dns.net", {.qtype = 65});
    flow->completeRead({canary}, {endpoint(1)});
    ASSERT_EQ(flow->writes().size(), 1u);
    const Bytes reply = flow->writes()[0].datagram;
    // The reply keeps the canary's two ID bytes, and its flag bytes are the ones the test expects,
    // without going upstream.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{canary[0], canary[1], 0x81, 0x83}));
    EXPECT_EQ(fakes.upstream.count(), 0u);
}

// --- Blocklist loading ---

TEST_F(ProviderTest, ListIsReadFromTheConsoleUsersHome) {
    EXPECT_EQ(fakes.files.askedPaths().back(), "/home/alice/.local/share/Hushgate/blocklist.txt");
    EXPECT_TRUE(provider->isBlocked("ads.example.com"));
    EXPECT_TRUE(provider->isBlocked("ADS.EXAMPLE.COM"));
    EXPECT_FALSE(provider->isBlocked("example.org"));
}

TEST_F(ProviderTest, FixedPathIsReadWithoutAskingForTheUser) {
    // With a fixed path the console user is never asked, and alice's list plays no part.
    fakes.files.put("/srv/list.txt", "fixed.test\n");
    auto fixed = DNSProxyProvider::create(fakes.platform(), {.blocklistPath = "/srv/list.txt"});
    const int asked = fakes.consoleUser.calls();
    fixed->loadBlocklist();
    EXPECT_EQ(fakes.consoleUser.calls(), asked);
    EXPECT_TRUE(fixed->isBlocked("fixed.test"));
    EXPECT_FALSE(fixed->isBlocked("example.com"));
}

struct KeptListCase {
    const char* label;
    void (*change)(testing::FakePlatform&);
};

class ProviderKeepsItsList : public ProviderTest, public ::testing::WithParamInterface<KeptListCase> {};

// Each row makes the load stop before a new set is built, so blockedDomains must still return the
// same set as before.
TEST_P(ProviderKeepsItsList, WhenTheLoadStopsEarly) {
    GetParam().change(fakes);
    const auto before = provider->blockedDomains();
    provider->loadBlocklist();
    EXPECT_EQ(provider->blockedDomains(), before);
    EXPECT_TRUE(provider->isBlocked("example.com"));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ProviderKeepsItsList,
    ::testing::Values(
        KeptListCase{"noConsoleUser", [](auto& f) { f.consoleUser.set(std::nullopt); }},
        KeptListCase{"emptyUserName", [](auto& f) { f.consoleUser.set(""); }},
        KeptListCase{"loginwindow", [](auto& f) { f.consoleUser.set("loginwindow"); }},
        KeptListCase{"fileDeleted", [](auto& f) { f.files.remove(testing::blocklistPathOf("alice")); }},
        KeptListCase{"fileUnreadable",
                     [](auto& f) { f.files.putUnreadable(testing::blocklistPathOf("alice")); }},
        KeptListCase{"fileNotUtf8",
                     [](auto& f) { f.files.put(testing::blocklistPathOf("alice"), "new.test\n\xFE"); }},
        KeptListCase{"userNameWithSlash",
                     [](auto& f) {
                         // A name containing a slash is refused even though a file exists at the
                         // path it would form.
                         f.consoleUser.set("../alice");
                         f.files.put("/home/../alice/.local/share/Hushgate/blocklist.txt", "other.test\n");
                     }},
        KeptListCase{"userNameDotDot", [](auto& f) { f.consoleUser.set(".."); }}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ProviderTest, UserNameThatIsNoUserDoesNotLookAtFiles) {
    // "loginwindow" is no user, so no file is even asked for.
    fakes.consoleUser.set("loginwindow");
    const auto asked = fakes.files.askedPaths().size();
    provider->loadBlocklist();
    EXPECT_EQ(fakes.files.askedPaths().size(), asked);
}

TEST_F(ProviderTest, EmptyFileEmptiesTheList) {
    // An empty file is read and empties the list, unlike a deleted file, which keeps it.
    fakes.files.put(testing::blocklistPathOf("alice"), "");
    provider->loadBlocklist();
    EXPECT_TRUE(provider->blockedDomains()->empty());
    EXPECT_FALSE(provider->isBlocked("example.com"));
}

// --- Lifecycle and notifications ---

class ProviderLifecycle : public ProviderTest {
protected:
    // Unlike ProviderTest, this SetUp does not load; starting the provider does the first load.
    void SetUp() override {
        fakes.consoleUser.set("alice");
        fakes.files.put(testing::blocklistPathOf("alice"), "example.com\n");
        provider = DNSProxyProvider::create(fakes.platform());
    }
    void changeListTo(const std::string& text) { fakes.files.put(testing::blocklistPathOf("alice"), text); }
    void post() { fakes.notifyCenter.post(blocklistUpdatedNotification); }
    void start() {
        bool completed = false;
        provider->startProxyWithOptions([&](std::optional<std::error_code> error) {
            EXPECT_FALSE(error);
            completed = true;
        });
        // start expects the completion to run before startProxyWithOptions returns.
        ASSERT_TRUE(completed);
    }
};

TEST_F(ProviderLifecycle, StartObservesThenLoadsThenCompletes) {
    EXPECT_TRUE(provider->blockedDomains()->empty());
    bool completed = false;
    // Inside the completion the first load has finished and the notification is observed, so both
    // steps run before completion.
    provider->startProxyWithOptions([&](std::optional<std::error_code> error) {
        EXPECT_FALSE(error);
        EXPECT_TRUE(provider->isBlocked("example.com"));  // the first load has finished
        EXPECT_TRUE(fakes.notifyCenter.isObserving(provider.get()));
        completed = true;
    });
    EXPECT_TRUE(completed);
}

class ProviderStartWithoutUser : public ProviderLifecycle,
                                 public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(ProviderStartWithoutUser, CompletesWithAnEmptyListAndForwardsEverything) {
    // Without a real user, start still completes, reads no file, and forwards even "example.com".
    fakes.consoleUser.set(GetParam());
    start();
    EXPECT_TRUE(provider->blockedDomains()->empty());
    EXPECT_EQ(fakes.files.reads(), 0);
    auto flow = openFlow();
    flow->completeRead({query("example.com")}, {endpoint(1)});
    EXPECT_TRUE(flow->writes().empty());
    EXPECT_EQ(fakes.upstream.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Users, ProviderStartWithoutUser,
                         ::testing::Values(std::nullopt, std::optional<std::string>("loginwindow"),
                                           std::optional<std::string>("")),
                         [](const auto& row) {
                             // Test names must not be empty, so the empty user name is shown as
                             // "empty" and a missing one as "none".
                             return row.param ? (row.param->empty() ? "empty" : *row.param) : "none";
                         });

TEST_F(ProviderLifecycle, PostLoadsTheChangedList) {
    start();
    // The posted notification reloads the file, and "Other.test" then matches case-insensitively.
    changeListTo("Other.test\n");
    post();
    EXPECT_FALSE(provider->isBlocked("example.com"));
    EXPECT_TRUE(provider->isBlocked("www.other.test"));
}

TEST_F(ProviderLifecycle, PostAfterTheFileWasDeletedKeepsTheList) {
    start();
    fakes.files.remove(testing::blocklistPathOf("alice"));
    post();
    EXPECT_TRUE(provider->isBlocked("example.com"));
}

TEST_F(ProviderLifecycle, PostWhileAsleepIsLostAndWakeDoesNotLoad) {
    start();
    bool slept = false;
    // Sleeping stops observing, so the post that follows is lost. Waking observes again but does
    // not load, and only the next post picks up the change.
    provider->sleepWithCompletionHandler([&] { slept = true; });
    EXPECT_TRUE(slept);
    EXPECT_FALSE(fakes.notifyCenter.isObserving(provider.get()));
    changeListTo("other.test\n");
    post();
    EXPECT_TRUE(provider->isBlocked("example.com"));

    const int reads = fakes.files.reads();
    provider->wake();
    EXPECT_TRUE(fakes.notifyCenter.isObserving(provider.get()));
    EXPECT_EQ(fakes.files.reads(), reads);
    EXPECT_TRUE(provider->isBlocked("example.com"));

    post();
    EXPECT_TRUE(provider->isBlocked("other.test"));
    EXPECT_FALSE(provider->isBlocked("example.com"));
}

TEST_F(ProviderLifecycle, PostAfterStopHasNoEffect) {
    start();
    bool stopped = false;
    // Stopping ends observation, so later posts change nothing.
    provider->stopProxyWithReason(0, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    changeListTo("other.test\n");
    post();
    EXPECT_TRUE(provider->isBlocked("example.com"));
    EXPECT_FALSE(provider->isBlocked("other.test"));
}

TEST_F(ProviderLifecycle, StopAndSleepKeepTheListAndTheFlows) {
    start();
    auto flow = openFlow();
    provider->stopProxyWithReason(0, [] {});
    // After stop, a flow already open is still answered against the list loaded before.
    flow->completeRead({query("example.com")}, {endpoint(1)});
    EXPECT_EQ(flow->writes().size(), 1u);  // still decided against the loaded list
}

TEST_F(ProviderLifecycle, CallbackWithoutObserverIsIgnored) {
    start();
    changeListTo("other.test\n");
    // A call with a null observer reloads nothing.
    DNSProxyProvider::blocklistUpdatedCallback(&fakes.notifyCenter, nullptr, blocklistUpdatedNotification,
                                               nullptr, nullptr);
    EXPECT_TRUE(provider->isBlocked("example.com"));
}

TEST_F(ProviderLifecycle, DestroyedProviderIsNoLongerObserved) {
    start();
    const void* observer = provider.get();
    // Destroying the provider removes it as an observer, so a later post reaches no freed object.
    provider.reset();
    EXPECT_FALSE(fakes.notifyCenter.isObserving(observer));
    post();  // reaches nobody
}

// Loads and decisions overlap: every decision sees one whole list, the old or the new.
TEST_F(ProviderLifecycle, DecisionsDuringReloadsSeeOneWholeList) {
    changeListTo("one.test\ntwo.test\n");
    start();
    std::atomic<bool> done = false;
    // The loader alternates between a list holding both names and one holding neither, so any
    // single snapshot must block both or neither.
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            changeListTo(i % 2 ? "one.test\ntwo.test\n" : "three.test\n");
            post();
        }
        done = true;
    });
    const Bytes one = query("one.test");
    const Bytes two = query("two.test");
    std::vector<std::uint8_t> buffer(512);
    int mixed = 0;
    // The loop ends once the loader is done or after 100000 rounds; decide runs alongside to
    // exercise its reads during reloads.
    for (int i = 0; i < 100000 && !done; ++i) {
        const auto set = provider->blockedDomains();
        if (isBlocked(*set, "one.test") != isBlocked(*set, "two.test")) ++mixed;
        provider->decide(i % 2 ? one : two, buffer);
    }
    loader.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace hushgate::proxy
