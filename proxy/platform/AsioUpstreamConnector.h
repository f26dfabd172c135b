#pragma once
// Makes one AsioUpstreamConnection per forwarded query, on the shared io_context.
#include <asio/io_context.hpp>

#include <chrono>

#include "UpstreamConnection.h"

namespace hushgate::proxy {

class AsioUpstreamConnector final : public UpstreamConnector {
public:
    static constexpr std::chrono::seconds defaultTimeout{5};

    explicit AsioUpstreamConnector(asio::io_context& io,
                                   std::chrono::steady_clock::duration timeout = defaultTimeout);

    // `host` is a numeric address (IPv4, or IPv6 without brackets).
    std::shared_ptr<UpstreamConnection> makeConnection(const std::string& host, std::uint16_t port) override;

private:
    asio::io_context& io_;
    std::chrono::steady_clock::duration timeout_;
};

}  // namespace hushgate::proxy
