/*
 * Builds DNS queries byte by byte and exchanges them with a server on loopback over plain POSIX
 * sockets. exchangeUdp sends one datagram from a fresh socket and waits for the first reply.
 * TcpClient holds one connected socket and sends and receives messages behind a two-byte,
 * high-byte-first length. Every wait is bounded: UDP by a single poll, TCP by a deadline shared by
 * the reads of one message.
 */
#include "DnsClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace hushgate::test {

namespace {

// Storage large enough for either family; size is the length actually filled in, which sendto and
// connect are given.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
};

SocketAddress toSocketAddress(const LoopbackAddress& server) {
    SocketAddress out;
    // Any colon marks the host as IPv6; anything else is parsed as IPv4.
    if (server.host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(server.port);
        inet_pton(AF_INET6, server.host.c_str(), &v6->sin6_addr);
        out.size = sizeof(sockaddr_in6);
        out.family = AF_INET6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(server.port);
        inet_pton(AF_INET, server.host.c_str(), &v4->sin_addr);
        out.size = sizeof(sockaddr_in);
    }
    return out;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at zero because poll treats a negative timeout as waiting forever; with zero, a
    // passed deadline makes poll return at once and the read fail.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Bytes makeQuery(std::uint16_t id, const std::string& name, std::uint16_t type) {
    Bytes out = {static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(id),
                 0x01,
                 0x00,
                 0,
                 1,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
    // Each dot-separated part becomes a length byte followed by its characters; the loop runs once
    // more after the last dot, since start then sits just past it. For "ads.blocked.example" it
    // emits 3 ads 7 blocked 7 example, and the zero pushed afterwards ends the name.
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto dot = name.find('.', start);
        const auto end = dot == std::string::npos ? name.size() : dot;
        out.push_back(static_cast<std::uint8_t>(end - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
        start = end + 1;
    }
    out.push_back(0);
    // The question's type, high byte first, followed by the class bytes.
    out.insert(out.end(),
               {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0x00, 0x01});
    return out;
}

std::optional<Bytes> exchangeUdp(const LoopbackAddress& server, const Bytes& query,
                                 std::chrono::milliseconds wait) {
    const SocketAddress address = toSocketAddress(server);
    const int fd = ::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<Bytes> answer;
    // A short send counts as failure, and no wait is made.
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&address.storage),
                 address.size) == static_cast<ssize_t>(query.size())) {
        pollfd entry{fd, POLLIN, 0};
        // Only one poll is made: if nothing is readable within wait, the result is empty.
        if (::poll(&entry, 1, static_cast<int>(wait.count())) == 1) {
            // 65536 bytes hold any UDP payload, so a single recv takes the whole datagram; the
            // buffer is then cut to the received length.
            Bytes buffer(65536);
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            // A zero-length datagram yields an empty but present answer.
            if (n >= 0) {
                buffer.resize(static_cast<std::size_t>(n));
                answer = std::move(buffer);
            }
        }
    }
    ::close(fd);
    return answer;
}

TcpClient::TcpClient(const LoopbackAddress& server) {
    const SocketAddress address = toSocketAddress(server);
    fd_ = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On a failed connect the descriptor is closed and reset, so connected() reports false.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::sendRaw(const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a connection the peer closed into an error instead of SIGPIPE;
    // a partial send returns false.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

Bytes framed(const Bytes& message, std::optional<std::size_t> announced) {
    // Only the low 16 bits of the length are written: 513 gives 0x02 0x01. An announced length
    // that differs from the payload lets a test send a frame whose prefix does not match its body.
    const std::size_t length = announced.value_or(message.size());
    Bytes out(2 + message.size());
    out[0] = static_cast<std::uint8_t>(length >> 8);
    out[1] = static_cast<std::uint8_t>(length);
    std::copy(message.begin(), message.end(), out.begin() + 2);
    return out;
}

bool TcpClient::sendMessage(const Bytes& message) {
    return sendRaw(framed(message));
}

bool TcpClient::receiveExactly(std::uint8_t* out, std::size_t size,
                               std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    // recv on a stream may return fewer bytes than asked, so reading repeats until size bytes
    // arrived; end of stream or an error returns false.
    while (got < size) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, remainingMs(deadline)) != 1) return false;
        const ssize_t n = ::recv(fd_, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Bytes> TcpClient::receiveMessage(std::chrono::milliseconds wait) {
    // One deadline covers prefix and body, so the whole message arrives within wait or not at all.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::uint8_t prefix[2];
    if (!receiveExactly(prefix, 2, deadline)) return std::nullopt;
    // A zero prefix gives an empty message, for which the second read returns true at once.
    Bytes message((std::size_t{prefix[0]} << 8) | prefix[1]);
    if (!receiveExactly(message.data(), message.size(), deadline)) return std::nullopt;
    return message;
}

bool TcpClient::closedByPeer(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) != 1) return false;
    std::uint8_t byte;
    // A readable socket whose recv gives 0 (end of stream) or an error counts as closed; if a data
    // byte arrives instead, it is consumed and the result is false.
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace hushgate::test
