#pragma once
// The daemon's options, parsed without any I/O so every case can be tested.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hushgate/HushgatePaths.h"

namespace hushgate::proxy {

struct SocketAddress {
    std::string host;  // numeric, without brackets
    std::uint16_t port = 0;
    bool v6 = false;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
    // "127.0.0.1:53" or "[::1]:53".
    std::string text() const;
};

// "ADDR:PORT", IPv6 written "[ADDR]:PORT"; numeric addresses only, port 1-65535.
std::optional<SocketAddress> parseSocketAddress(std::string_view text);

inline constexpr std::string_view defaultNotifySocket = "/run/hushgate/notify.sock";
inline constexpr unsigned maxThreads = 1024;

struct CommandLine {
    std::vector<SocketAddress> listen;
    bool defaultListen = false;  // no --listen given: the loopback pair
    SocketAddress upstream{"1.1.1.3", 53, false};
    std::optional<std::string> blocklist;  // absent: the console user's file
    std::string notifySocket{defaultNotifySocket};
    unsigned threads = 1;
    // The root-owned lists matched besides the user's, and where the status is published.
    bool systemLists = true;
    std::string builtinLists{hushgate::paths::builtinListDir};
    std::string disabledLists{hushgate::paths::disabledLists};
    std::string adminLists{hushgate::paths::adminListDir};
    std::string subscriptionLists{hushgate::paths::subscriptionDir};
    std::string statusFile{hushgate::paths::statusFile};
    bool help = false;
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

struct CommandLineResult {
    std::optional<CommandLine> commandLine;
    std::string error;  // one line, set when commandLine is absent
};

// `args` excludes the program name. `hardwareThreads` is the default for --threads.
CommandLineResult parseCommandLine(std::span<const std::string_view> args, unsigned hardwareThreads);

extern const std::string_view usageText;

}  // namespace hushgate::proxy
