// hushgate-bench-subscription: the time from the end of a subscription's download to the first answer
// under the new list. A running hushgate-proxy reads the fetched file; each round the fetcher's own
// code parses a 1,000,000-name hosts list holding one new name, writes the list whole and posts the
// reload, and the new name is asked every millisecond until it is answered 0.0.0.0.
//
//   hushgate-bench-subscription --proxy PATH [--names N] [--rounds R] [--port P] [--dir DIR]
//
// The proxy reads the list through --blocklist (its multi-list reading is measured the same way once
// subscriptions are among its lists).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "DnsWire.h"
#include "FileIo.h"
#include "NameGenerator.h"
#include "SubscriptionFormat.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Elapsed time in fractional milliseconds.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One UDP query; the first address of the reply, "" without one, nothing when no reply came in `wait`.
std::optional<std::string> ask(int fd, std::uint16_t id, const std::string& name,
                               std::chrono::milliseconds wait) {
    // When the query cannot be built or sent, the full `wait` is still slept, so a caller's loop
    // keeps its pace.
    const auto query = hushgate::bench::buildQuery(id, name, hushgate::bench::typeA);
    if (!query || ::send(fd, query->data(), query->size(), 0) < 0) {
        std::this_thread::sleep_for(wait);
        return std::nullopt;
    }
    const auto deadline = Clock::now() + wait;
    std::array<std::uint8_t, 1500> reply{};
    for (;;) {
        // The remaining time is truncated to whole milliseconds and the poll gets one more.
        // Example: 0.6 ms left becomes 0, and the poll waits 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() < 0 || ::poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0)
            return std::nullopt;
        // On the connected socket a refused earlier datagram can surface here as an error, which
        // ends this ask with no answer.
        const auto size = ::recv(fd, reply.data(), reply.size(), 0);
        if (size < 0) return std::nullopt;
        const auto summary =
            hushgate::bench::summarizeReply(std::span(reply.data(), static_cast<std::size_t>(size)));
        // Replies with another id, such as late answers to earlier asks, are read and dropped
        // until the deadline.
        if (summary && summary->id == id) return summary->address;
    }
}

// Asks every millisecond until `name` is answered 0.0.0.0; false after `timeout`.
bool waitForBlock(int fd, const std::string& name, std::chrono::milliseconds timeout) {
    // The id lives across calls so each query gets a new one. It starts at 1 and wraps past 65535.
    static std::uint16_t id = 0;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // A reply of "" or any other address counts the same as no reply, so asking goes on.
        if (ask(fd, ++id, name, 1ms) == "0.0.0.0") return true;
    }
    return false;
}

// Returns the number after "VmRSS:" in /proc/PID/status (kB), or -1 when the file or the line is
// missing.
long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Takes the upper middle for even counts: {3,1,4,2} sorts to 1,2,3,4 and gives 3. An empty input
// gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Only these keys are accepted, each with a value. An empty dir means a folder of this tool's
    // own, named after its PID.
    std::map<std::string, std::string> options = {
        {"names", "1000000"}, {"rounds", "5"}, {"port", "15370"}, {"dir", ""}, {"proxy", ""}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (!key.starts_with("--") || !options.contains(key.substr(2))) {
            std::fprintf(stderr, "hushgate-bench-subscription: unknown option %s\n", argv[i]);
            return 2;
        }
        options[key.substr(2)] = argv[i + 1];
    }
    if (options["proxy"].empty()) {
        std::fputs(
            "usage: hushgate-bench-subscription --proxy PATH [--names N] [--rounds R] [--port P] [--dir "
            "DIR]\n",
            stderr);
        return 2;
    }
    const std::size_t count = std::stoul(options["names"]);
    const int rounds = std::stoi(options["rounds"]);
    const int port = std::stoi(options["port"]);
    std::filesystem::path dir = options["dir"];
    // Only a folder created here is deleted at the end. A folder given with --dir is left in
    // place.
    const bool ownDir = dir.empty();
    if (ownDir)
        dir = std::filesystem::temp_directory_path() /
              ("hushgate-bench-subscription-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "family.txt").string();
    const std::string notify = (dir / "notify.sock").string();

    // The downloaded text, as a public list in hosts format publishes it.
    hushgate::bench::NameGenerator generator(0x4855534847415445ULL);
    // Duplicates from the generator are skipped, so the body has exactly `count` distinct names.
    // The first one is the name used to notice the first load.
    std::unordered_set<std::string> seen;
    seen.reserve(2 * count);
    std::string body = "# Title: benchmark list\n127.0.0.1 localhost\n";
    std::string firstName;
    while (seen.size() < count) {
        auto name = generator.next();
        if (!seen.insert(name).second) continue;
        if (firstName.empty()) firstName = name;
        body += "0.0.0.0 " + name + "\n";
    }
    std::printf("list: %zu names, %.1f MiB in hosts format\n", count,
                static_cast<double>(body.size()) / (1 << 20));
    // The first list goes through the same parse and atomic write as every round, so later rounds
    // differ from it by one name only. An empty string from the write means success.
    if (auto why =
            hushgate::update::writeFileAtomically(list, hushgate::update::parseSubscription(body).listText());
        !why.empty()) {
        std::fprintf(stderr, "cannot write %s: %s\n", list.c_str(), why.c_str());
        return 1;
    }

    const std::string listen = "127.0.0.1:" + std::to_string(port);
    // The child execs the proxy. On failure it reports and leaves with _exit(127), which skips the
    // parent's exit handlers and stdio buffers.
    const pid_t proxy = ::fork();
    if (proxy == 0) {
        const char* args[] = {options["proxy"].c_str(),
                              "--listen",
                              listen.c_str(),
                              "--upstream",
                              "127.0.0.1:9",
                              "--blocklist",
                              list.c_str(),
                              "--notify-socket",
                              notify.c_str(),
                              "--threads",
                              "1",
                              nullptr};
        ::execv(args[0], const_cast<char* const*>(args));
        std::perror("exec");
        _exit(127);
    }
    // Connecting the socket lets ask use send and recv without addresses, and datagrams from any
    // other peer are not delivered.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    int status = 0;
    // Blocking of the first name shows that the proxy is listening and has loaded the list.
    if (!waitForBlock(fd, firstName, 30s)) {
        std::fputs("the proxy did not start blocking within 30 s\n", stderr);
        ::kill(proxy, SIGTERM);
        ::waitpid(proxy, &status, 0);
        return 1;
    }
    std::printf("proxy pid %d, RSS after loading %ld KiB\n", proxy, rssKiB(proxy));

    std::vector<double> work, reload, total;
    int failed = 0;
    // Each round appends one new name, unique per round and per run, as the last line. It pauses
    // 300 ms, then times parse+write, post-to-answer and the whole span from start.
    for (int round = 0; round < rounds; ++round) {
        const std::string fresh =
            "fresh-" + std::to_string(round) + "-" + std::to_string(::getpid()) + ".example";
        std::string download = body + "0.0.0.0 " + fresh + "\n";  // the body as the transfer left it
        std::this_thread::sleep_for(300ms);

        const auto start = Clock::now();
        // download is moved, not copied, into the parser and is not used again.
        const auto parsed = hushgate::update::parseSubscription(std::move(download));
        const std::string why = hushgate::update::writeFileAtomically(list, parsed.listText());
        const double written = msSince(start);
        const auto posted = Clock::now();
        const std::string postWhy = hushgate::update::postReload(notify);
        // If the write or the post fails, no asking is done. The round counts as failed and prints
        // both reasons side by side.
        const bool answered = why.empty() && postWhy.empty() && waitForBlock(fd, fresh, 10s);
        const double answer = msSince(posted);
        const double all = msSince(start);
        if (!answered) {
            ++failed;
            std::printf("round %d: no answer under the new list (%s%s)\n", round + 1, why.c_str(),
                        postWhy.c_str());
            continue;
        }
        work.push_back(written);
        reload.push_back(answer);
        total.push_back(all);
        std::printf(
            "round %d: parse+write %.0f ms, post to answer %.0f ms, end of download to answer %.0f ms\n",
            round + 1, written, answer, all);
    }
    std::printf("proxy RSS after the rounds %ld KiB\n", rssKiB(proxy));
    // Only successful rounds enter the figures. With none, every figure prints 0.
    std::printf(
        "download_to_answer_ms median=%.0f max=%.0f parse_write_median=%.0f reload_median=%.0f failed=%d\n",
        median(total), total.empty() ? 0 : *std::max_element(total.begin(), total.end()), median(work),
        median(reload), failed);
    ::close(fd);
    ::kill(proxy, SIGTERM);
    ::waitpid(proxy, &status, 0);
    if (ownDir) std::filesystem::remove_all(dir);
    // Exits 1 if any round failed.
    return failed == 0 ? 0 : 1;
}
