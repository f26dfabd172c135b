/*
 * Builds a single-question DNS query and sends it over UDP to see what RCODE a resolver answers
 * with. probeDns parses an "ip:port" or "[ipv6]:port" address, sends the query from
 * buildProbeQuery with a random ID, and waits up to the timeout for a datagram that replyRcode
 * accepts as the answer. Every failure, from a bad address to silence, returns a ProbeResult with
 * `answered` false.
 */
#include "DnsProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>

namespace hushgate::ctl {

std::vector<std::uint8_t> buildProbeQuery(std::uint16_t id, std::string_view name) {
    // Twelve-byte header: the ID in network order, flags with only recursion desired set, one
    // question, and zero answer, authority and additional records.
    std::vector<std::uint8_t> query = {static_cast<std::uint8_t>(id >> 8),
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
    // Splits at each dot into length-prefixed labels; for example "example.com" becomes 7
    // "example" 3 "com". A single trailing dot ends the loop with no extra label.
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        // A label longer than 63 bytes is cut to 63, the largest length a label byte may carry.
        const std::size_t length = std::min<std::size_t>(end - start, 63);
        query.push_back(static_cast<std::uint8_t>(length));
        query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                     name.begin() + static_cast<std::ptrdiff_t>(start + length));
        start = end + 1;
    }
    query.insert(query.end(), {0, 0, 1, 0, 1});  // root, type A, class IN
    return query;
}

// Requires a full header, the same ID and the QR bit that marks a response; the RCODE is the low
// four bits of the fourth byte.
std::optional<int> replyRcode(std::span<const std::uint8_t> reply, std::uint16_t id) {
    if (reply.size() < 12) return std::nullopt;
    if (((reply[0] << 8) | reply[1]) != id || !(reply[2] & 0x80)) return std::nullopt;
    return reply[3] & 0x0F;
}

ProbeResult probeDns(const std::string& address, std::string_view name, std::chrono::milliseconds timeout) {
    ProbeResult result;
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string host;
    std::string_view portText;
    // "[::1]:53" gives host "::1" and port "53"; otherwise the last colon splits host from port.
    if (address.starts_with("[")) {
        const auto close = address.find("]:");
        if (close == std::string::npos) return result;
        host = address.substr(1, close - 1);
        portText = std::string_view(address).substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) return result;
        host = address.substr(0, colon);
        portText = std::string_view(address).substr(colon + 1);
    }
    // Ports 0 and above 65535 are refused.
    unsigned port = 0;
    if (std::from_chars(portText.data(), portText.data() + portText.size(), port).ec != std::errc{} ||
        port == 0 || port > 65535)
        return result;
    // Both views share one sockaddr_storage; inet_pton decides which family is filled in and
    // `length` records its size.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        return result;
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return result;
    std::uint16_t id = 0;
    // If getrandom fails, the pid serves as the query ID.
    if (::getrandom(&id, sizeof id, 0) != sizeof id) id = static_cast<std::uint16_t>(::getpid());
    const auto query = buildProbeQuery(id, name);
    // Connecting the UDP socket makes recv accept only datagrams from that address and report an
    // ICMP refusal as an error.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::send(fd, query.data(), query.size(), 0) < 0) {
        ::close(fd);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<std::uint8_t, 1500> buffer{};
    // The time left is recomputed every pass, so datagrams that are not the reply never stretch
    // the total wait beyond `timeout`.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) break;  // refused: nothing listens there
        // A datagram that fails replyRcode is dropped and waiting resumes.
        if (const auto rcode = replyRcode(std::span(buffer.data(), static_cast<std::size_t>(n)), id)) {
            result.answered = true;
            result.rcode = *rcode;
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace hushgate::ctl
