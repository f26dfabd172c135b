#pragma once
// One datagram conversation with the upstream resolver, made fresh for each forwarded query.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "Flow.h"

namespace hushgate::proxy {

enum class ConnectionState { setup, preparing, waiting, ready, failed, cancelled };

class UpstreamConnection {
public:
    using StateHandler = std::function<void(ConnectionState, std::optional<std::error_code>)>;
    using SendCompletion = std::function<void(std::optional<std::error_code>)>;
    // Content is valid only during the call.
    using ReceiveCompletion =
        std::function<void(std::optional<ByteView> content, std::optional<std::error_code>)>;

    virtual ~UpstreamConnection() = default;
    // Set before start(); called on every state change.
    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    // Nothing goes out before this. Handlers then run on the upstream executor (a thread pool);
    // the steps of one connection never run concurrently with each other.
    virtual void start() = 0;
    // `content` must stay alive until the completion runs.
    virtual void send(ByteView content, SendCompletion completion) = 0;
    virtual void receiveMessage(ReceiveCompletion completion) = 0;
    // Closes the connection; its handlers are released and not called again. May be called from inside
    // any of the connection's own handlers, so a handler must not be destroyed while it runs.
    virtual void cancel() = 0;
};

class UpstreamConnector {
public:
    virtual ~UpstreamConnector() = default;
    virtual std::shared_ptr<UpstreamConnection> makeConnection(const std::string& host,
                                                               std::uint16_t port) = 0;
};

}  // namespace hushgate::proxy
