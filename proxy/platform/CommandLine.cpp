/*
 * Parses the daemon's arguments into a CommandLine without touching files or the network. Each
 * argument is --name, --name=value or --name followed by its value. --no-system-lists stands
 * alone, the five path options share one lookup and duplicate check, and the rest validate their
 * own values. The first error ends parsing with a one-line message and no CommandLine. Addresses
 * are numeric IPv4 or bracketed IPv6, checked with inet_pton and never resolved.
 */
#include "CommandLine.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace hushgate::proxy {

namespace {

// Built at static initialisation from the shared default paths, so the help shows the same
// defaults the CommandLine fields start with.
const std::string usage =
    std::string(
        "Usage: hushgate-proxy [--listen ADDR:PORT]... [--upstream ADDR:PORT] [--blocklist FILE]\n"
        "                      [--notify-socket PATH] [--threads N] [--status-file FILE]\n"
        "                      [--builtin-lists DIR] [--disabled-lists FILE] [--admin-lists DIR]\n"
        "                      [--subscription-lists DIR] [--no-system-lists]\n"
        "\n"
        "DNS filtering proxy: answers queries for blocked names itself and relays every other\n"
        "query to the upstream resolver. A name is blocked when it, or a name above it, is in the\n"
        "console user's list, an enabled built-in list, an administrator's list or a subscription.\n"
        "\n"
        "  --listen ADDR:PORT     address to answer on, UDP and TCP; repeatable; IPv6 as [ADDR]:PORT\n"
        "                         (default 127.0.0.1:53 and [::1]:53)\n"
        "  --upstream ADDR:PORT   resolver that gets every query that is not blocked (default 1.1.1.3:53)\n"
        "  --blocklist FILE       read this blocklist instead of the console user's\n"
        "                         (~/.local/share/Hushgate/blocklist.txt)\n"
        "  --notify-socket PATH   datagram socket on which a reload is requested\n"
        "                         (default /run/hushgate/notify.sock)\n"
        "  --threads N            worker threads (default: one per hardware thread)\n"
        "  --status-file FILE     where the status is published (default ") +
    hushgate::paths::statusFile +
    ")\n"
    "  --builtin-lists DIR    built-in lists, *.txt (default " +
    hushgate::paths::builtinListDir +
    ")\n"
    "  --disabled-lists FILE  built-in lists that are off, one file stem per line\n"
    "                         (default " +
    hushgate::paths::disabledLists +
    ")\n"
    "  --admin-lists DIR      administrator's lists, *.txt (default " +
    hushgate::paths::adminListDir +
    ")\n"
    "  --subscription-lists DIR\n"
    "                         fetched subscription lists, *.txt (default\n"
    "                         " +
    hushgate::paths::subscriptionDir +
    ")\n"
    "  --no-system-lists      match the user's list (or --blocklist) alone\n"
    "  --help                 show this text\n";

}  // namespace

// usage is defined earlier in this file, so it is built before this view and lives for the whole
// program.
const std::string_view usageText = usage;

std::string SocketAddress::text() const {
    std::string out = v6 ? "[" + host + "]" : host;
    return out + ":" + std::to_string(port);
}

namespace {

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    // More than five characters is refused before conversion, so value is at most 99999 and cannot
    // overflow before the 65535 check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // end must reach the last character, so 53x is refused; port 0 is refused too.
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isNumericAddress(const std::string& host, int family) {
    // Sized for IPv6, which also holds the four bytes of IPv4; the bytes are discarded, only the
    // validity counts.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, host.c_str(), buffer) == 1;
}

// The system lists' places and the status file.
std::string* pathOption(CommandLine& line, std::string_view name) {
    if (name == "--builtin-lists") return &line.builtinLists;
    if (name == "--disabled-lists") return &line.disabledLists;
    if (name == "--admin-lists") return &line.adminLists;
    if (name == "--subscription-lists") return &line.subscriptionLists;
    if (name == "--status-file") return &line.statusFile;
    return nullptr;
}

}  // namespace

std::optional<SocketAddress> parseSocketAddress(std::string_view text) {
    SocketAddress address;
    std::string_view portText;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // Example: [::1]:53 has ']' at 4 and ':' at 5, giving host ::1 and port text 53; [::1] and
        // [::1]53 are refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        address.v6 = true;
        portText = text.substr(close + 2);
        if (!isNumericAddress(address.host, AF_INET6)) return std::nullopt;
    } else {
        // rfind takes the last colon, so any extra colon stays in the host and the IPv4 check
        // refuses it; ::1:53 without brackets fails.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        address.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        if (!isNumericAddress(address.host, AF_INET)) return std::nullopt;
    }
    const auto port = parsePort(portText);
    if (!port) return std::nullopt;
    address.port = *port;
    return address;
}

CommandLineResult parseCommandLine(std::span<const std::string_view> args, unsigned hardwareThreads) {
    CommandLine line;
    // A hardwareThreads of 0 becomes one thread, and anything above maxThreads becomes maxThreads.
    line.threads = std::clamp(hardwareThreads, 1u, maxThreads);
    bool upstreamSeen = false, blocklistSeen = false, notifySeen = false, threadsSeen = false;
    // Keyed by option name, so each of the five path options may be given once, independently.
    std::set<std::string> pathsSeen;
    auto fail = [](std::string message) { return CommandLineResult{std::nullopt, std::move(message)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            // Returns at once: arguments after --help are not checked, even invalid ones.
            return {line, {}};
        }
        // A lone dash or a bare word, such as a stray value, ends parsing here.
        if (!arg.starts_with("--")) return fail("unexpected argument '" + std::string(arg) + "'");

        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Compared with the whole argument, so --no-system-lists=x falls through and is reported
        // as an unknown option.
        if (arg == "--no-system-lists") {
            line.systemLists = false;
            continue;
        }
        if (auto* path = pathOption(line, name)) {
            if (!value) {
                if (i + 1 >= args.size()) return fail("option '" + std::string(name) + "' needs a value");
                // The next argument is taken even if it starts with --, so --admin-lists --help
                // sets a path named --help.
                value = args[++i];
            }
            // Checked after the value is taken and before it is validated, so a repeat is reported
            // even when its value is fine.
            if (!pathsSeen.insert(std::string(name)).second)
                return fail("option '" + std::string(name) + "' given more than once");
            if (value->empty()) return fail("option '" + std::string(name) + "' needs a path");
            *path = std::string(*value);
            continue;
        }
        const bool known = name == "--listen" || name == "--upstream" || name == "--blocklist" ||
                           name == "--notify-socket" || name == "--threads";
        if (!known) return fail("unknown option '" + std::string(name) + "'");
        if (!value) {
            if (i + 1 >= args.size()) return fail("option '" + std::string(name) + "' needs a value");
            value = args[++i];
        }
        const std::string valueText(*value);
        auto once = [&](bool& seen) {
            const bool first = !seen;
            seen = true;
            return first;
        };

        if (name == "--listen") {
            auto address = parseSocketAddress(valueText);
            if (!address)
                return fail("invalid address '" + valueText +
                            "' for --listen (expected ADDR:PORT or [ADDR]:PORT)");
            // The same address twice is refused; the same port on different addresses is allowed.
            if (std::find(line.listen.begin(), line.listen.end(), *address) != line.listen.end())
                return fail("address " + address->text() + " given twice for --listen");
            line.listen.push_back(std::move(*address));
        } else if (name == "--upstream") {
            if (!once(upstreamSeen)) return fail("option '--upstream' given more than once");
            auto address = parseSocketAddress(valueText);
            if (!address)
                return fail("invalid address '" + valueText +
                            "' for --upstream (expected ADDR:PORT or [ADDR]:PORT)");
            line.upstream = std::move(*address);
        } else if (name == "--blocklist") {
            if (!once(blocklistSeen)) return fail("option '--blocklist' given more than once");
            if (valueText.empty()) return fail("option '--blocklist' needs a file name");
            line.blocklist = valueText;
        } else if (name == "--notify-socket") {
            if (!once(notifySeen)) return fail("option '--notify-socket' given more than once");
            if (valueText.empty()) return fail("option '--notify-socket' needs a path");
            // sun_path must hold the path and its terminating zero, so the longest accepted path
            // is one byte shorter than the array.
            if (valueText.size() >= sizeof(sockaddr_un::sun_path))
                return fail("notify socket path is longer than " +
                            std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
            line.notifySocket = valueText;
        } else {
            if (!once(threadsSeen)) return fail("option '--threads' given more than once");
            unsigned threads = 0;
            auto [end, ec] = std::from_chars(valueText.data(), valueText.data() + valueText.size(), threads);
            // Example: 8 is accepted; 0, 8x, 1025 and the empty value of --threads= are refused.
            if (valueText.empty() || ec != std::errc{} || end != valueText.data() + valueText.size() ||
                threads == 0 || threads > maxThreads)
                return fail("invalid thread count '" + valueText + "' for --threads (expected 1-" +
                            std::to_string(maxThreads) + ")");
            line.threads = threads;
        }
    }
    if (line.listen.empty()) {
        // Filled in only when no --listen appeared, and defaultListen records that the pair came
        // from here.
        line.listen = {SocketAddress{"127.0.0.1", 53, false}, SocketAddress{"::1", 53, true}};
        line.defaultListen = true;
    }
    return {std::move(line), {}};
}

}  // namespace hushgate::proxy
