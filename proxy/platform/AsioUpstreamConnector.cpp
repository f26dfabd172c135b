/*
 * Turns a host and port into a connection on the shared io_context; a host that is not a numeric
 * address leaves the endpoint empty, so the failure shows when the connection starts rather than
 * here.
 */
#include "AsioUpstreamConnector.h"

#include "AsioUpstreamConnection.h"

namespace hushgate::proxy {

AsioUpstreamConnector::AsioUpstreamConnector(asio::io_context& io,
                                             std::chrono::steady_clock::duration timeout)
    : io_(io), timeout_(timeout) {}

std::shared_ptr<UpstreamConnection> AsioUpstreamConnector::makeConnection(const std::string& host,
                                                                          std::uint16_t port) {
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    std::optional<asio::ip::udp::endpoint> remote;
    if (!ec) remote.emplace(address, port);
    return std::make_shared<AsioUpstreamConnection>(io_, remote, timeout_);
}

}  // namespace hushgate::proxy
