/*
 * Relays one query to the upstream resolver over a fresh TCP connection. start prefixes the query
 * with its two-byte length and dispatches run onto the executor. run arms a deadline, connects and
 * writes; readAnswer then reads the prefix and the body. Every path ends in finish, which runs the
 * completion once, stops the timer, closes the socket and gives the ticket back. Each pending
 * handler holds a shared_ptr, so the exchange lives until the last of them has run.
 */
#include "TcpUpstreamExchange.h"

#include <asio/connect.hpp>
#include <asio/dispatch.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace hushgate::proxy {

void TcpUpstreamExchange::start(const Executor& executor, const asio::ip::tcp::endpoint& upstream,
                                ByteView query, std::chrono::steady_clock::duration timeout,
                                ExchangeLimit::Ticket ticket, Completion completion) {
    auto exchange = std::make_shared<TcpUpstreamExchange>(executor, std::move(ticket), std::move(completion));
    exchange->buffer_.reserve(query.size() + 2);
    // Big-endian length: a 300-byte query gets the prefix 0x01 0x2C.
    exchange->buffer_.push_back(static_cast<std::uint8_t>(query.size() >> 8));
    exchange->buffer_.push_back(static_cast<std::uint8_t>(query.size() & 0xff));
    exchange->buffer_.insert(exchange->buffer_.end(), query.begin(), query.end());
    // upstream and timeout are copied into the lambda because the caller's references may not
    // outlive a deferred dispatch.
    asio::dispatch(executor, [exchange, upstream, timeout] { exchange->run(upstream, timeout); });
}

TcpUpstreamExchange::TcpUpstreamExchange(const Executor& executor, ExchangeLimit::Ticket ticket,
                                         Completion completion)
    : socket_(executor), timer_(executor), ticket_(std::move(ticket)), completion_(std::move(completion)) {}

void TcpUpstreamExchange::run(const asio::ip::tcp::endpoint& upstream,
                              std::chrono::steady_clock::duration timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) {
        // A cancel from finish reports an error and is ignored. A real expiry closes the socket,
        // so the pending connect or read fails and its finish returns early.
        if (!ec) self->finish(std::nullopt);
    });
    socket_.async_connect(upstream, [self = shared_from_this()](std::error_code ec) {
        if (ec) return self->finish(std::nullopt);
        asio::async_write(self->socket_, asio::buffer(self->buffer_),
                          [self](std::error_code writeError, std::size_t) {
                              if (writeError) return self->finish(std::nullopt);
                              self->readAnswer();
                          });
    });
}

void TcpUpstreamExchange::readAnswer() {
    asio::async_read(socket_, asio::buffer(prefix_),
                     [self = shared_from_this()](std::error_code ec, std::size_t) {
                         const std::size_t length = (std::size_t{self->prefix_[0]} << 8) | self->prefix_[1];
                         // A zero-length answer is treated like a failed read.
                         if (ec || length == 0) return self->finish(std::nullopt);
                         // The buffer is reused for the answer because the query is no longer
                         // needed once the write has completed.
                         self->buffer_.resize(length);
                         asio::async_read(self->socket_, asio::buffer(self->buffer_),
                                          [self](std::error_code bodyError, std::size_t) {
                                              if (bodyError) return self->finish(std::nullopt);
                                              self->finish(ByteView(self->buffer_));
                                          });
                     });
}

void TcpUpstreamExchange::finish(std::optional<ByteView> answer) {
    // A second finish, from the timer or a late I/O handler, does nothing.
    if (!completion_) return;
    auto completion = std::move(completion_);
    // The member is cleared explicitly because a moved-from std::function is not guaranteed to be
    // empty.
    completion_ = nullptr;
    std::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    ticket_.release();
    // The answer views buffer_, which stays valid during the call because this exchange is still
    // held.
    completion(answer);
}

}  // namespace hushgate::proxy
