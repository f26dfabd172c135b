/*
 * Drives the Asio upstream connection against a fake resolver on loopback, with an io_context run
 * by two threads. Each test builds a connection through AsioUpstreamConnector and, through
 * exchange, chains its handlers the way a forwarded query does: the state handler sends the query
 * once the connection is ready, the send's completion starts one receive, and the receive stores
 * what came back and cancels. Every handler writes into a shared Record under its mutex and wakes
 * the test, which waits with a bound. The tests cover one answer, a silent resolver's timeout, a
 * closed port, a host that is no address, and a cancel before start.
 */
#include "AsioUpstreamConnection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "AsioUpstreamConnector.h"
#include "FakeResolver.h"

namespace hushgate::proxy {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeResolver;

// Everything one connection reported, gathered from the io threads.
struct Record {
    // Every state the handler saw, in the order it was reported.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ConnectionState> states;
    // Set only when the reported state is failed, with the error that came with it.
    std::optional<std::error_code> failure;
    std::optional<Bytes> received;
    std::optional<std::error_code> receiveError;

    // Checks the predicate under the lock each time it is woken, and gives up after 3 s with
    // false, so an ASSERT on the result fails the test instead of hanging it.
    template <typename Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 3s, [&] { return predicate(*this); });
    }
};

class AsioUpstreamConnectionTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while nothing is queued, so both threads stay
    // until TearDown calls io.stop().
    void SetUp() override {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] {
                auto work = asio::make_work_guard(io);
                io.run();
            });
    }
    // stop() makes run() return despite the work guards; the threads have to be joined before io
    // is destroyed.
    void TearDown() override {
        io.stop();
        for (auto& thread : threads) thread.join();
    }

    // Runs the exchange a forwarded query runs: ready -> send -> receive -> cancel.
    std::shared_ptr<UpstreamConnection> exchange(AsioUpstreamConnector& connector, const std::string& host,
                                                 std::uint16_t port, std::shared_ptr<Record> record,
                                                 std::shared_ptr<int> token) {
        auto connection = connector.makeConnection(host, port);
        // The handler holds only a weak pointer; a strong capture would make the connection keep
        // itself alive through its own handler.
        std::weak_ptr<UpstreamConnection> weak = connection;
        connection->setStateUpdateHandler(
            [this, weak, record, token](ConnectionState state, std::optional<std::error_code> error) {
                auto self = weak.lock();
                {
                    std::lock_guard lock(record->mutex);
                    record->states.push_back(state);
                    if (state == ConnectionState::failed) record->failure = error;
                    record->changed.notify_all();
                }
                // A failed connection is cancelled at once and nothing is sent.
                if (state == ConnectionState::failed) return self->cancel();
                if (state != ConnectionState::ready) return;
                // Each nested handler captures self and token, so the connection and the token
                // live as long as some handler of the exchange is still held.
                self->send(query, [self, record, token](std::optional<std::error_code> sendError) {
                    if (sendError) return self->cancel();
                    self->receiveMessage([self, record, token](std::optional<ByteView> content,
                                                               std::optional<std::error_code> receiveError) {
                        std::lock_guard lock(record->mutex);
                        if (content) record->received = Bytes(content->begin(), content->end());
                        record->receiveError = receiveError;
                        record->changed.notify_all();
                        // One reply ends the exchange: one query, one answer.
                        self->cancel();
                    });
                });
            });
        connection->start();
        return connection;
    }

    asio::io_context io;
    std::vector<std::thread> threads;
    // ID 7, type 1 (A); FakeResolver::answerFor derives the expected reply from these bytes.
    const Bytes query = test::makeQuery(7, "allowed.example", 1);
};

TEST_F(AsioUpstreamConnectionTest, SendsOneQueryAndReceivesTheAnswer) {
    FakeResolver resolver;
    AsioUpstreamConnector connector(io);
    auto record = std::make_shared<Record>();
    exchange(connector, "127.0.0.1", resolver.port(), record, std::make_shared<int>());
    ASSERT_TRUE(record->waitUntil([](Record& r) { return r.received.has_value(); }));
    EXPECT_EQ(record->received, FakeResolver::answerFor(query, FakeResolver::Mode::answer));
    // Cancelling after the receive must not add a state to the record.
    EXPECT_EQ(record->states, (std::vector{ConnectionState::preparing, ConnectionState::ready}));
    EXPECT_EQ(resolver.queries(), std::vector<Bytes>{query});
}

TEST_F(AsioUpstreamConnectionTest, SilentResolverTimesOutAndReleasesTheHandlers) {
    FakeResolver resolver(FakeResolver::Mode::silent);
    // A 100 ms timeout, so the silent resolver leads to a failure well within waitUntil's 3 s.
    AsioUpstreamConnector connector(io, 100ms);
    auto record = std::make_shared<Record>();
    auto token = std::make_shared<int>();
    // The test's own reference is moved into exchange, so after that only the handlers keep token
    // alive.
    std::weak_ptr<int> handlersAlive = token;
    auto connection = exchange(connector, "127.0.0.1", resolver.port(), record, std::move(token));
    ASSERT_TRUE(record->waitUntil([](Record& r) { return r.failure.has_value(); }));
    EXPECT_EQ(record->failure, std::make_error_code(std::errc::timed_out));
    EXPECT_FALSE(record->received);
    // Cancel lets go of every handler, so nothing of the exchange stays behind.
    for (auto deadline = std::chrono::steady_clock::now() + 3s;
         !handlersAlive.expired() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(handlersAlive.expired());
}

TEST_F(AsioUpstreamConnectionTest, RefusedPortEndsTheReceiveWithAnError) {
    std::uint16_t closedPort;
    {
        // The resolver is destroyed at the end of this block, so nothing listens on its port any
        // more.
        FakeResolver gone;
        closedPort = gone.port();
    }
    AsioUpstreamConnector connector(io);
    auto record = std::make_shared<Record>();
    exchange(connector, "127.0.0.1", closedPort, record, std::make_shared<int>());
    // The error comes through the receive, not through the state handler.
    ASSERT_TRUE(record->waitUntil([](Record& r) { return r.receiveError.has_value(); }));
    EXPECT_FALSE(record->received);
}

TEST_F(AsioUpstreamConnectionTest, AddressThatIsNoNumberFails) {
    AsioUpstreamConnector connector(io);
    auto record = std::make_shared<Record>();
    // A name that is not a numeric address fails right after preparing; no lookup is made.
    exchange(connector, "resolver.example", 53, record, std::make_shared<int>());
    ASSERT_TRUE(record->waitUntil([](Record& r) { return r.failure.has_value(); }));
    EXPECT_EQ(record->states, (std::vector{ConnectionState::preparing, ConnectionState::failed}));
}

TEST_F(AsioUpstreamConnectionTest, CancelBeforeStartSendsNothing) {
    FakeResolver resolver;
    AsioUpstreamConnector connector(io);
    auto connection = connector.makeConnection("127.0.0.1", resolver.port());
    bool called = false;
    connection->setStateUpdateHandler(
        [&called](ConnectionState, std::optional<std::error_code>) { called = true; });
    // Cancelled before start: start must then report no state and send nothing.
    connection->cancel();
    connection->start();
    std::this_thread::sleep_for(50ms);
    // Stopping and joining the io threads makes sure any queued handler has run before called is
    // read.
    io.stop();
    for (auto& thread : threads) thread.join();
    // Cleared so TearDown does not join the same threads a second time.
    threads.clear();
    EXPECT_FALSE(called);
    EXPECT_TRUE(resolver.queries().empty());
}

}  // namespace
}  // namespace hushgate::proxy
