#pragma once
// Test-side DNS over loopback sockets, without the proxy's own code: build a query, send it over UDP or
// TCP, wait (bounded) for the answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hushgate::test {

using Bytes = std::vector<std::uint8_t>;

// One question, class IN, RD set.
Bytes makeQuery(std::uint16_t id, const std::string& name, std::uint16_t type);

// `message` behind a 2-byte length prefix announcing `announced` bytes (its own size by default).
Bytes framed(const Bytes& message, std::optional<std::size_t> announced = std::nullopt);

struct LoopbackAddress {
    std::string host = "127.0.0.1";  // IPv4 or IPv6 numeric
    std::uint16_t port = 0;
};

// Sends `query` from a fresh socket and gives the first datagram back, or nothing within `wait`.
std::optional<Bytes> exchangeUdp(const LoopbackAddress& server, const Bytes& query,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// A connected TCP client that sends and receives length-prefixed messages.
class TcpClient {
public:
    explicit TcpClient(const LoopbackAddress& server);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool sendRaw(const Bytes& bytes);
    bool sendMessage(const Bytes& message);  // adds the 2-byte prefix
    std::optional<Bytes> receiveMessage(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
    // True when the server closed the connection within `wait`.
    bool closedByPeer(std::chrono::milliseconds wait);

private:
    bool receiveExactly(std::uint8_t* out, std::size_t size, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
};

}  // namespace hushgate::test
