#pragma once
// One accepted DNS-over-TCP connection: reads length-prefixed queries, answers blocked ones itself
// and relays the rest, each over its own upstream connection. Answers go out in the order they are
// ready; a client may send several queries without waiting.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Flow.h"

namespace hushgate::proxy {

class DNSProxyProvider;

struct TcpSettings {
    asio::ip::tcp::endpoint upstream;
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration upstreamTimeout = std::chrono::seconds(5);
    std::size_t maxPendingForwards = 16;  // reading pauses beyond this
    std::size_t maxQueuedAnswers = 64;    // and beyond this many answers the client has not taken
};

class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    TcpSession(asio::ip::tcp::socket socket, std::shared_ptr<DNSProxyProvider> provider,
               std::shared_ptr<const TcpSettings> settings);
    void start();

private:
    void readHeader();
    void armIdleDeadline();
    void readBody(std::size_t length);
    void handleQuery();
    void send(std::vector<std::uint8_t> prefixed);
    void writeNext();
    void close();

    asio::ip::tcp::socket socket_;
    asio::steady_timer idleTimer_;
    std::shared_ptr<DNSProxyProvider> provider_;
    std::shared_ptr<const TcpSettings> settings_;
    std::array<std::uint8_t, 2> header_{};
    std::vector<std::uint8_t> query_;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t pendingForwards_ = 0;
    bool readPaused_ = false;
    bool writing_ = false;
    bool closed_ = false;
};

}  // namespace hushgate::proxy
