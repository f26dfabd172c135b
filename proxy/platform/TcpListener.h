#pragma once
// Answers DNS over TCP on one address; each accepted connection becomes a TcpSession.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <memory>

#include "TcpSession.h"

namespace hushgate::proxy {

class DNSProxyProvider;

class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    // Binds and listens on `address` (IPV6_V6ONLY for IPv6); gives nothing and `error` when it cannot.
    static std::shared_ptr<TcpListener> create(asio::io_context& io,
                                               std::shared_ptr<DNSProxyProvider> provider,
                                               const asio::ip::tcp::endpoint& address,
                                               std::shared_ptr<const TcpSettings> settings,
                                               std::error_code& error);
    // Takes over a listening TCP socket (one handed over by the service manager); closes it on failure.
    static std::shared_ptr<TcpListener> adopt(asio::io_context& io,
                                              std::shared_ptr<DNSProxyProvider> provider, int fd,
                                              std::shared_ptr<const TcpSettings> settings,
                                              std::error_code& error);

    void start();
    // Stops accepting. Call when no thread runs the io_context.
    void close();
    asio::ip::tcp::endpoint localEndpoint() const;

private:
    TcpListener(asio::io_context& io, std::shared_ptr<DNSProxyProvider> provider,
                std::shared_ptr<const TcpSettings> settings);
    void accept();

    asio::io_context& io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    std::shared_ptr<DNSProxyProvider> provider_;
    std::shared_ptr<const TcpSettings> settings_;
};

}  // namespace hushgate::proxy
