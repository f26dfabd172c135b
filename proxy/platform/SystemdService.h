#pragma once
// What the daemon tells systemd and takes from it: readiness, stopping, the watchdog, and the
// sockets a .socket unit hands over. Every call is a no-op when not run by systemd.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

namespace hushgate::proxy {

// One socket handed over by the service manager: a bound UDP socket or a listening TCP socket.
struct InheritedSocket {
    int fd = -1;
    bool stream = false;
    asio::ip::address address;
    std::uint16_t port = 0;
};

class SystemdService {
public:
    static void notifyReady(std::string_view status);
    static void notifyStopping();
    // Half of the watchdog interval systemd expects pings at, or nothing without a watchdog.
    static std::optional<std::chrono::microseconds> watchdogPingInterval();
    static void pingWatchdog();

    // Takes the sockets passed with LISTEN_FDS (and unsets the variables, so that nothing started
    // later sees them). Fails with a one-line `error` when one of them is not an inet UDP socket or a
    // listening inet TCP socket; every descriptor handed over is closed then.
    static std::optional<std::vector<InheritedSocket>> takeInheritedSockets(std::string& error);
};

}  // namespace hushgate::proxy
