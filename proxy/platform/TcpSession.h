#pragma once
// One accepted DNS-over-TCP connection: reads length-prefixed queries, answers blocked ones itself
// and relays the rest, each over its own upstream connection. Answers go out in the order they are
// ready; a client may send several queries without waiting.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeLimit.h"
#include "Flow.h"

namespace hushgate::proxy {

class DNSProxyProvider;
class TcpSessionRegistry;

struct TcpSettings {
    asio::ip::tcp::endpoint upstream;
    std::shared_ptr<TcpSessionRegistry> sessions;  // every listener's sessions, under one ceiling
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration upstreamTimeout = std::chrono::seconds(5);
    std::size_t maxPendingForwards = 16;  // reading pauses beyond this
    std::size_t maxQueuedAnswers = 64;    // and beyond this many answers the client has not taken
};

class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    using Clock = std::chrono::steady_clock;

    TcpSession(asio::ip::tcp::socket socket, std::shared_ptr<DNSProxyProvider> provider,
               std::shared_ptr<const TcpSettings> settings);
    ~TcpSession();
    void start();
    // From any thread: closes the session on its own strand.
    void closeSoon();
    // When the session began to wait for a query with no forward pending (a time_since_epoch count),
    // or 0 while it is busy. Read from any thread.
    Clock::rep idleSince() const { return idleSince_.load(std::memory_order_relaxed); }

private:
    void readHeader();
    void armIdleDeadline();
    void readBody(std::size_t length);
    void handleQuery();
    void forward(ExchangeLimit::Ticket ticket);
    void send(std::vector<std::uint8_t> prefixed);
    void writeNext();
    void close();
    void updateIdle();

    asio::ip::tcp::socket socket_;
    asio::steady_timer idleTimer_;
    std::shared_ptr<DNSProxyProvider> provider_;
    std::shared_ptr<const TcpSettings> settings_;
    std::array<std::uint8_t, 2> header_{};
    std::vector<std::uint8_t> query_;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t pendingForwards_ = 0;
    std::atomic<Clock::rep> idleSince_{0};
    bool readingHeader_ = false;
    bool readPaused_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

}  // namespace hushgate::proxy
