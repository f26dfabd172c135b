/*
 * Drives one UDP exchange with the resolver on a per-connection strand. start opens and connects
 * the socket, arms the timeout and reports preparing, then ready or failed; send and
 * receiveMessage each run one asynchronous step. Handlers hold a shared_ptr to the connection (the
 * timer only a weak one) and return without calling anything when they find cancelled_ set. cancel
 * sets the flag from any thread and closes the socket and timer on the strand.
 */
#include "AsioUpstreamConnection.h"

#include <sys/socket.h>
#include <asio/dispatch.hpp>

#include <array>
#include <cerrno>

namespace hushgate::proxy {

namespace {

// Answers are handed over as views valid during the completion, so one buffer per thread serves
// every connection; it holds the largest UDP payload.
std::span<std::uint8_t> receiveBuffer() {
    // thread_local: each thread running the io_context has its own, so completions on different
    // threads never share it.
    thread_local std::array<std::uint8_t, 65536> buffer;
    return buffer;
}

}  // namespace

AsioUpstreamConnection::AsioUpstreamConnection(asio::io_context& io,
                                               std::optional<asio::ip::udp::endpoint> remote,
                                               std::chrono::steady_clock::duration timeout)
    : strand_(asio::make_strand(io)), socket_(strand_), timer_(strand_), remote_(remote), timeout_(timeout) {}

void AsioUpstreamConnection::setStateUpdateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void AsioUpstreamConnection::notify(ConnectionState state, std::optional<std::error_code> error) {
    if (cancelled_ || !stateHandler_) return;
    // Moved out for the call: the handler may cancel, which must not destroy it while it runs.
    StateHandler handler = std::move(stateHandler_);
    handler(state, error);
    // Put back only if the handler neither cancelled nor installed a replacement during the call.
    if (!cancelled_ && !stateHandler_) stateHandler_ = std::move(handler);
}

void AsioUpstreamConnection::start() {
    asio::dispatch(strand_, [self = shared_from_this()] {
        if (self->cancelled_) return;
        self->notify(ConnectionState::preparing, std::nullopt);
        std::error_code ec;
        if (!self->remote_) {
            // No endpoint is reported as address_not_available through the failed state, not
            // thrown.
            ec = std::make_error_code(std::errc::address_not_available);
        } else {
            self->socket_.open(self->remote_->protocol(), ec);
            // Connecting a UDP socket fixes its peer, so later reads take datagrams from the
            // resolver alone.
            if (!ec) self->socket_.connect(*self->remote_, ec);
        }
        if (ec) {
            self->notify(ConnectionState::failed, ec);
            return;
        }
        self->timer_.expires_after(self->timeout_);
        // A weak pointer lets the connection be freed while the timer waits; close cancels the
        // wait, whose error then returns early.
        self->timer_.async_wait([weak = self->weak_from_this()](std::error_code timerError) {
            auto connection = weak.lock();
            if (timerError || !connection || connection->cancelled_) return;
            connection->notify(ConnectionState::failed, std::make_error_code(std::errc::timed_out));
            connection->cancel();
        });
        self->notify(ConnectionState::ready, std::nullopt);
    });
}

void AsioUpstreamConnection::send(ByteView content, SendCompletion completion) {
    asio::dispatch(strand_, [self = shared_from_this(), content,
                             completion = std::move(completion)]() mutable {
        if (self->cancelled_) return;
        self->socket_.async_send(asio::buffer(content.data(), content.size()),
                                 [self, completion = std::move(completion)](std::error_code ec, std::size_t) {
                                     if (self->cancelled_) return;
                                     completion(ec ? std::optional(ec) : std::nullopt);
                                 });
    });
}

void AsioUpstreamConnection::receiveMessage(ReceiveCompletion completion) {
    asio::dispatch(strand_, [self = shared_from_this(), completion = std::move(completion)]() mutable {
        if (self->cancelled_) return;
        self->waitForMessage(std::move(completion));
    });
}

void AsioUpstreamConnection::waitForMessage(ReceiveCompletion completion) {
    // Waits for readability and then reads with a non-blocking recv into the thread's buffer, so
    // no buffer has to outlive the wait.
    socket_.async_wait(asio::socket_base::wait_read,
                       [self = shared_from_this(), completion = std::move(completion)](std::error_code ec) {
                           if (self->cancelled_) return;
                           if (ec) {
                               completion(std::nullopt, ec);
                               return;
                           }
                           const auto buffer = receiveBuffer();
                           const ssize_t n = ::recv(self->socket_.native_handle(), buffer.data(),
                                                    buffer.size(), MSG_DONTWAIT);
                           if (n < 0) {
                               // A spurious wake-up or interruption re-arms the wait with the same
                               // completion.
                               if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                                   self->waitForMessage(std::move(completion));
                                   return;
                               }
                               completion(std::nullopt, std::error_code(errno, std::system_category()));
                               return;
                           }
                           // The view points into the thread-local buffer and is valid only during
                           // this call; the next receive on this thread overwrites it.
                           completion(ByteView(buffer.data(), static_cast<std::size_t>(n)), std::nullopt);
                       });
}

void AsioUpstreamConnection::cancel() {
    // exchange makes cancel idempotent: only the first call schedules close.
    if (cancelled_.exchange(true)) return;
    asio::dispatch(strand_, [self = shared_from_this()] { self->close(); });
}

void AsioUpstreamConnection::close() {
    std::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    stateHandler_ = nullptr;  // breaks the cycle through the exchange that owns this connection
}

}  // namespace hushgate::proxy
