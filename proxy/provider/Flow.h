#pragma once
// A DNS conversation handed to the provider by the front end (one client socket, or one batch of
// datagrams received on a listening socket).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

#include "ByteView.h"

namespace hushgate::proxy {

// Opaque to the provider: the front end stores whatever routes a reply back (the client's socket
// address). The provider only hands it back with the reply.
struct Endpoint {
    std::array<std::uint8_t, 28> bytes{};  // room for a sockaddr_in6
    std::uint8_t size = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

enum class FlowProtocol { udp, tcp };

// What one read delivers. Views are valid only during the read's completion.
struct DatagramBatch {
    std::optional<std::span<const ByteView>> datagrams;
    std::optional<std::span<const Endpoint>> endpoints;
    std::optional<std::error_code> error;
};

class Flow {
public:
    virtual ~Flow() = default;
    virtual FlowProtocol protocol() const = 0;
    // Completion runs once, with an error or none.
    virtual void open(std::function<void(std::optional<std::error_code>)> completion) = 0;
    // Completion runs once with one batch.
    virtual void readDatagrams(std::function<void(const DatagramBatch&)> completion) = 0;
    // Sends one datagram to the client as if from `endpoint`. Failures are ignored by design.
    // Must accept concurrent calls (the read's thread and several upstream exchanges).
    // The bytes are valid only during the call: copy them if the send completes later.
    virtual void writeDatagram(ByteView datagram, const Endpoint& endpoint) = 0;
    virtual void closeRead(std::optional<std::error_code> error) = 0;
    virtual void closeWrite(std::optional<std::error_code> error) = 0;
};

}  // namespace hushgate::proxy
