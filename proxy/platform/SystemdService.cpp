/*
 * Thin wrappers over sd-daemon: readiness, stopping and watchdog messages go through sd_notify,
 * and their results are not checked. takeInheritedSockets takes the LISTEN_FDS descriptors and has
 * describe classify each one as a UDP socket or a listening TCP socket, recording its local
 * address and port. A single descriptor it cannot classify fails the whole set.
 */
#include "SystemdService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace hushgate::proxy {

void SystemdService::notifyReady(std::string_view status) {
    const std::string message = "READY=1\nSTATUS=" + std::string(status);
    sd_notify(0, message.c_str());
}

void SystemdService::notifyStopping() {
    sd_notify(0, "STOPPING=1");
}

std::optional<std::chrono::microseconds> SystemdService::watchdogPingInterval() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    // For example, a 30,000,000 µs watchdog gives a ping every 15 s.
    return std::chrono::microseconds(usec / 2);
}

void SystemdService::pingWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

namespace {

std::optional<InheritedSocket> describe(int fd) {
    InheritedSocket socket;
    socket.fd = fd;
    // UDP is accepted in any listening state (-1); TCP must be listening (1).
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_DGRAM, -1, 0) > 0) {
        socket.stream = false;
    } else if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) > 0) {
        socket.stream = true;
    } else {
        return std::nullopt;
    }
    sockaddr_storage local{};
    socklen_t size = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
    // sd_is_socket_inet passed, so the family is AF_INET or AF_INET6.
    if (local.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        socket.address = asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
        socket.port = ntohs(in.sin_port);
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
        asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(in6.sin6_addr.s6_addr), std::end(in6.sin6_addr.s6_addr), bytes.begin());
        // The scope id is kept, so a link-local IPv6 address still names its interface.
        socket.address = asio::ip::address_v6(bytes, in6.sin6_scope_id);
        socket.port = ntohs(in6.sin6_port);
    }
    return socket;
}

}  // namespace

std::optional<std::vector<InheritedSocket>> SystemdService::takeInheritedSockets(std::string& error) {
    // The argument 1 unsets the environment variables. A count of zero or an error means no
    // inherited sockets, not a failure.
    const int count = sd_listen_fds(1);
    std::vector<InheritedSocket> sockets;
    if (count <= 0) return sockets;
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        const auto socket = describe(fd);
        if (!socket) {
            error = "socket " + std::to_string(fd) +
                    " handed over by the service manager is neither an inet UDP socket nor a listening "
                    "inet TCP socket";
            // Closes every descriptor handed over, including those already described, so none stay
            // open after the failure.
            for (int other = SD_LISTEN_FDS_START; other < SD_LISTEN_FDS_START + count; ++other)
                ::close(other);
            return std::nullopt;
        }
        sockets.push_back(*socket);
    }
    return sockets;
}

}  // namespace hushgate::proxy
