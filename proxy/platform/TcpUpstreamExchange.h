#pragma once
// Relays one query over a fresh TCP connection to the resolver and reads one length-prefixed answer.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ExchangeLimit.h"
#include "Flow.h"

namespace hushgate::proxy {

class TcpUpstreamExchange : public std::enable_shared_from_this<TcpUpstreamExchange> {
public:
    using Executor = asio::any_io_executor;
    // The answer without its prefix, valid during the call; absent on any failure or time-out.
    using Completion = std::function<void(std::optional<ByteView> answer)>;

    // `query` is the message without its prefix. The completion runs once, on `executor` (a strand).
    // `ticket` is given back when the exchange finishes.
    static void start(const Executor& executor, const asio::ip::tcp::endpoint& upstream, ByteView query,
                      std::chrono::steady_clock::duration timeout, ExchangeLimit::Ticket ticket,
                      Completion completion);

    TcpUpstreamExchange(const Executor& executor, ExchangeLimit::Ticket ticket, Completion completion);

private:
    void run(const asio::ip::tcp::endpoint& upstream, std::chrono::steady_clock::duration timeout);
    void readAnswer();
    void finish(std::optional<ByteView> answer);

    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    ExchangeLimit::Ticket ticket_;
    Completion completion_;
    std::vector<std::uint8_t> buffer_;  // the prefixed query, then the answer
    std::array<std::uint8_t, 2> prefix_{};
};

}  // namespace hushgate::proxy
