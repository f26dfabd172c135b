/*
 * Accepts DNS-over-TCP connections on one socket and hands each one to a new TcpSession. A
 * listener comes either from create, which opens, binds and listens on an address, or from adopt,
 * which wraps a descriptor that is already listening. Both give nullptr and set `error` when they
 * fail. start begins a chain in which every accept completion queues the next accept or a retry
 * wait, so at most one of the two is pending. Each pending callback holds a shared_ptr to the
 * listener, which keeps it alive, together with its acceptor, timer, provider and settings.
 */
#include "TcpListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/v6_only.hpp>
#include <asio/strand.hpp>

#include <cerrno>

#include "TcpSessionRegistry.h"

namespace hushgate::proxy {

std::shared_ptr<TcpListener> TcpListener::create(asio::io_context& io,
                                                 std::shared_ptr<DNSProxyProvider> provider,
                                                 const asio::ip::tcp::endpoint& address,
                                                 std::shared_ptr<const TcpSettings> settings,
                                                 std::error_code& error) {
    // Built with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<TcpListener> listener(new TcpListener(io, std::move(provider), std::move(settings)));
    auto& acceptor = listener->acceptor_;
    acceptor.open(address.protocol(), error);
    // With v6_only set, an IPv6 socket takes no IPv4-mapped traffic, so an IPv4 listener can bind
    // the same port.
    if (!error && address.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
    // Lets a restarted daemon bind while old connections sit in TIME_WAIT; never shares a live port.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // Each step runs only if every earlier one succeeded, so `error` holds the first failure.
    if (!error) acceptor.bind(address, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // Returning here drops the only reference; the acceptor closes with the listener.
    if (error) return nullptr;
    return listener;
}

std::shared_ptr<TcpListener> TcpListener::adopt(asio::io_context& io,
                                                std::shared_ptr<DNSProxyProvider> provider, int fd,
                                                std::shared_ptr<const TcpSettings> settings,
                                                std::error_code& error) {
    std::shared_ptr<TcpListener> listener(new TcpListener(io, std::move(provider), std::move(settings)));
    sockaddr_storage local{};
    socklen_t size = sizeof(local);
    // The socket's own address family picks the asio protocol.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        // errno is read before ::close, which could overwrite it.
        error = std::error_code(errno, std::system_category());
        ::close(fd);
        return nullptr;
    }
    const auto protocol = local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
    // On success the acceptor owns the descriptor and closes it with itself; on failure it is
    // closed by hand so adopt never leaves it open.
    listener->acceptor_.assign(protocol, fd, error);
    if (error) {
        ::close(fd);
        return nullptr;
    }
    return listener;
}

TcpListener::TcpListener(asio::io_context& io, std::shared_ptr<DNSProxyProvider> provider,
                         std::shared_ptr<const TcpSettings> settings)
    : io_(io),
      acceptor_(io),
      retryTimer_(io),
      provider_(std::move(provider)),
      settings_(std::move(settings)) {}

void TcpListener::start() {
    accept();
}

void TcpListener::close() {
    std::error_code ignored;
    acceptor_.close(ignored);
    // Closing the acceptor ends a pending accept with operation_aborted, and cancelling the timer
    // ends a pending retry wait with an error, so neither path re-arms accept.
    retryTimer_.cancel();
}

asio::ip::tcp::endpoint TcpListener::localEndpoint() const {
    std::error_code ignored;
    // The error is ignored, so a closed acceptor yields a default endpoint.
    return acceptor_.local_endpoint(ignored);
}

void TcpListener::accept() {
    // Each accepted socket gets its own strand, so one session's handlers never run at once even
    // on a multi-threaded io_context.
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](std::error_code ec,
                                                                               asio::ip::tcp::socket socket) {
        // This ends the accept chain after close; nothing is re-armed.
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (ec) {
            // Out of descriptors or memory: try again shortly instead of spinning.
            self->retryTimer_.expires_after(std::chrono::milliseconds(100));
            self->retryTimer_.async_wait([self](std::error_code timerError) {
                // Only an expiry that completes normally re-arms accept; a cancel from close ends
                // the chain.
                if (!timerError) self->accept();
            });
            return;
        }
        try {
            auto session = std::make_shared<TcpSession>(std::move(socket), self->provider_, self->settings_);
            // Every session busy with answers on their way: the newcomer is closed as it arrives.
            if (!self->settings_->sessions || self->settings_->sessions->admit(session)) session->start();
        } catch (const std::bad_alloc&) {
            // The connection is closed with the socket; the listener goes on.
        }
        // The next accept is queued whatever became of this connection: started, refused at the
        // ceiling, or dropped on bad_alloc.
        self->accept();
    });
}

}  // namespace hushgate::proxy
