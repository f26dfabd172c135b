#pragma once
// One forwarded query: a fresh connection to the resolver, one send, one answer relayed unchanged to
// the client, then cancel. Nothing is written to the client when any step fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ExchangeLimit.h"
#include "Flow.h"
#include "UpstreamConnection.h"

namespace hushgate::proxy {

class UpstreamExchange : public std::enable_shared_from_this<UpstreamExchange> {
public:
    // Copies the query. The exchange keeps itself alive through its connection's handlers and is
    // released with them when the connection is cancelled. It holds no reference to the provider.
    static void start(UpstreamConnector& connector, const std::string& host, std::uint16_t port,
                      ByteView query, std::shared_ptr<Flow> flow, const Endpoint& clientEndpoint,
                      ExchangeLimit::Ticket ticket = {});

private:
    struct Token {};

public:
    UpstreamExchange(Token, std::shared_ptr<UpstreamConnection> connection, ByteView query,
                     std::shared_ptr<Flow> flow, const Endpoint& clientEndpoint,
                     ExchangeLimit::Ticket ticket);

private:
    void stateChanged(ConnectionState state);
    void sent(std::optional<std::error_code> error);
    void received(std::optional<ByteView> content, std::optional<std::error_code> error);

    // Weak: the connection owns this exchange through its state handler, and its pending operations
    // own the connection. A strong pointer back made a cycle that outlived the io_context at shutdown.
    std::weak_ptr<UpstreamConnection> connection_;
    std::vector<std::uint8_t> query_;
    std::shared_ptr<Flow> flow_;
    Endpoint clientEndpoint_;
    ExchangeLimit::Ticket ticket_;  // given back when the exchange is released with its connection
    bool sending_ = false;          // a connection that becomes ready again must not send the query twice
};

}  // namespace hushgate::proxy
