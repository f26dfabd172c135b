#pragma once
// One forwarded query's conversation with the resolver: a fresh connected UDP socket, one send, one
// message received, closed. Every step of one connection runs on its own strand.
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "UpstreamConnection.h"

namespace hushgate::proxy {

class AsioUpstreamConnection final : public UpstreamConnection,
                                     public std::enable_shared_from_this<AsioUpstreamConnection> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // `remote` absent: the connection fails when started (an address that could not be parsed).
    AsioUpstreamConnection(asio::io_context& io, std::optional<asio::ip::udp::endpoint> remote,
                           std::chrono::steady_clock::duration timeout);

    void setStateUpdateHandler(StateHandler handler) override;
    void start() override;
    void send(ByteView content, SendCompletion completion) override;
    void receiveMessage(ReceiveCompletion completion) override;
    void cancel() override;

private:
    void notify(ConnectionState state, std::optional<std::error_code> error);
    void close();
    void waitForMessage(ReceiveCompletion completion);

    Strand strand_;
    asio::ip::udp::socket socket_;
    asio::steady_timer timer_;
    std::optional<asio::ip::udp::endpoint> remote_;
    std::chrono::steady_clock::duration timeout_;
    StateHandler stateHandler_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace hushgate::proxy
