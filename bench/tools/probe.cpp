// hushgate-bench-probe: the timed parts of the comparison that a shell cannot time precisely.
//
//   hushgate-bench-probe start --port P --name NAME --expect ADDR --log FILE [--timeout-ms T] -- CMD...
//       Starts CMD (its output to FILE) and asks 127.0.0.1:P for NAME/A every millisecond until the
//       answer is ADDR. Prints "pid=PID ms=MILLISECONDS"; the server is left running.
//   hushgate-bench-probe reload --port P --notify SOCKET --list FILE --base FILE --rounds N [--interval-ms I]
//       Each round writes BASE plus one new name to LIST (atomically), posts the reload
//       notification and times how long until that name is answered 0.0.0.0. Prints one line per
//       round and "reload_ms median=… max=… failed=…".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DnsWire.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Payload of the datagram posted to the notify socket to announce a new list.
constexpr std::string_view notificationName = "com.tarnwick.hushgate.blocklistUpdated";

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Resolver {
public:
    explicit Resolver(int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting lets plain send/recv be used, and makes the kernel report a closed port as an
        // error on the socket.
        connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }
    ~Resolver() { close(fd_); }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The first address of the answer, "" when it has none, nothing when no answer came in time.
    std::optional<std::string> ask(std::string_view name, std::chrono::milliseconds wait) {
        // IDs increase with each query and wrap at 65535, so a late reply to an earlier query does
        // not match.
        const auto query = hushgate::bench::buildQuery(++id_, name, hushgate::bench::typeA);
        if (!query || send(fd_, query->data(), query->size(), 0) < 0) {
            // Sleeping the full wait keeps the caller's polling pace even when nothing can be
            // sent.
            std::this_thread::sleep_for(wait);  // refused: nobody listens yet
            return std::nullopt;
        }
        const auto deadline = Clock::now() + wait;
        std::array<std::uint8_t, 1500> reply{};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{fd_, POLLIN, 0};
            // The +1 ms keeps a remainder truncated to 0 ms from turning poll into a zero-timeout
            // check.
            if (left.count() < 0 || poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0) {
                return std::nullopt;
            }
            const auto size = recv(fd_, reply.data(), reply.size(), 0);
            if (size < 0) {
                // recv on the connected socket can fail, e.g. for a refused port. Sleeping out the
                // remainder keeps the pace at one query per wait.
                std::this_thread::sleep_for(std::max(left, 0ms));
                return std::nullopt;
            }
            const auto summary =
                hushgate::bench::summarizeReply(std::span(reply.data(), static_cast<std::size_t>(size)));
            // Replies with another ID, or that fail to parse, are dropped, and the loop waits
            // again until the deadline.
            if (summary && summary->id == id_) {
                return summary->address;
            }
        }
    }

private:
    int fd_ = -1;
    std::uint16_t id_ = 0;
};

// Reads "--key value" pairs from argv[2] on. "--" ends them and sets commandStart to the next
// argument. Otherwise commandStart stays argc, so argv + commandStart is the terminating null
// pointer.
std::map<std::string, std::string> parseOptions(int argc, char** argv, int& commandStart) {
    std::map<std::string, std::string> options;
    commandStart = argc;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            commandStart = i + 1;
            break;
        }
        // A repeated key keeps its last value. A lone word, or a key without a value, ends the
        // program with status 2.
        if (arg.starts_with("--") && i + 1 < argc) {
            options[std::string(arg.substr(2))] = argv[++i];
        } else {
            std::fprintf(stderr, "hushgate-bench-probe: unexpected argument %s\n", argv[i]);
            std::exit(2);
        }
    }
    return options;
}

std::string need(const std::map<std::string, std::string>& options, const std::string& key) {
    const auto found = options.find(key);
    if (found == options.end()) {
        std::fprintf(stderr, "hushgate-bench-probe: --%s is required\n", key.c_str());
        std::exit(2);
    }
    return found->second;
}

int start(const std::map<std::string, std::string>& options, char** command) {
    if (*command == nullptr) {
        std::fputs("hushgate-bench-probe: start needs a command after --\n", stderr);
        return 2;
    }
    const std::string name = need(options, "name");
    const std::string expect = need(options, "expect");
    const std::string log = need(options, "log");
    const long timeout = options.contains("timeout-ms") ? std::stol(options.at("timeout-ms")) : 30'000;
    Resolver resolver(std::stoi(need(options, "port")));

    // begin is taken before fork, so the reported time covers starting the process up to the first
    // expected answer.
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, the log receives both the command's stdout and its stderr; exit status 127
        // reports a failed exec.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execvp(command[0], command);
        std::perror("exec");
        _exit(127);
    }
    // Each 1 ms ask doubles as the polling interval. A child that has already exited ends the wait
    // early instead of running out the timeout.
    while (millisecondsSince(begin) < static_cast<double>(timeout)) {
        const auto answer = resolver.ask(name, 1ms);
        if (answer && *answer == expect) {
            std::printf("pid=%d ms=%.3f\n", pid, millisecondsSince(begin));
            return 0;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "hushgate-bench-probe: %s exited before answering (see %s)\n", command[0],
                         log.c_str());
            return 1;
        }
    }
    // On timeout the child is left running; its pid is printed so the caller can stop it.
    std::printf("pid=%d ms=timeout\n", pid);
    return 1;
}

int reload(const std::map<std::string, std::string>& options) {
    const std::string list = need(options, "list");
    const int rounds = std::stoi(need(options, "rounds"));
    const auto interval = std::chrono::milliseconds(
        options.contains("interval-ms") ? std::stol(options.at("interval-ms")) : 1000);
    std::string base;
    {
        // The base list is read whole once and rewritten in each round with one extra name.
        std::ifstream in(need(options, "base"), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        base = text.str();
    }
    const int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    const std::string socketPath = need(options, "notify");
    // strncpy stops one byte short, so the zero-initialized last byte still terminates a path that
    // is too long.
    std::strncpy(target.sun_path, socketPath.c_str(), sizeof target.sun_path - 1);
    Resolver resolver(std::stoi(need(options, "port")));

    std::vector<double> times;
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        const auto roundStart = Clock::now();
        // A fresh name each round, e.g. "reload-3.hushgate-bench.test", so an answer can only come
        // from the list written in that round.
        const std::string marker = "reload-" + std::to_string(round) + ".hushgate-bench.test";
        {
            // The list is written to a sibling file and renamed over the old one, so the server
            // never reads a half-written list.
            const std::string temporary = list + ".tmp";
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << base << '\n' << marker;
            out.close();
            std::rename(temporary.c_str(), list.c_str());
        }
        // Timing starts after the file is in place, so the write and rename are not counted.
        const auto posted = Clock::now();
        sendto(notify, notificationName.data(), notificationName.size(), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target);
        bool seen = false;
        while (millisecondsSince(posted) < 5000) {
            const auto answer = resolver.ask(marker, 2ms);
            if (answer && *answer == "0.0.0.0") {
                seen = true;
                break;
            }
        }
        const double ms = millisecondsSince(posted);
        if (seen) {
            times.push_back(ms);
            std::printf("round %d: %.3f ms\n", round, ms);
        } else {
            ++failed;
            std::printf("round %d: not applied within 5 s\n", round);
        }
        std::fflush(stdout);
        // Rounds start interval apart. When a round runs longer than interval, the next one starts
        // at once.
        std::this_thread::sleep_until(roundStart + interval);
    }
    close(notify);
    std::sort(times.begin(), times.end());
    // For an even count, times[size / 2] is the upper of the two middle values: with 4 times, it
    // is the third smallest.
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double worst = times.empty() ? 0 : times.back();
    std::printf("reload_ms median=%.3f max=%.3f failed=%d\n", median, worst, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: hushgate-bench-probe start|reload OPTIONS (see the source's header)\n", stderr);
        return 2;
    }
    int commandStart = 0;
    // Options are parsed before the mode is checked, so a bad option exits with 2 even for an
    // unknown mode.
    const auto options = parseOptions(argc, argv, commandStart);
    const std::string_view mode = argv[1];
    if (mode == "start") {
        return start(options, argv + commandStart);
    }
    if (mode == "reload") {
        return reload(options);
    }
    std::fprintf(stderr, "hushgate-bench-probe: unknown mode %s\n", argv[1]);
    return 2;
}
