// A bounded soak of the running daemon on loopback: mixed blocked and forwarded queries at a steady
// rate, the blocklist rewritten and reloaded every second, resident memory sampled every second.
// Passes when the daemon never stops, every answer is right, and memory does not grow after warm-up.
//   hushgate_soak [--seconds N] [--rate QUERIES_PER_SECOND] [--list-size ENTRIES]
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "RunningDaemon.h"
#include "ScriptedUpstream.h"

namespace {

using namespace hushgate::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Defaults for a run; parse overwrites only the options given on the command line, and each value
// it accepts is positive.
struct Options {
    int seconds = 60;
    int rate = 2000;
    int listSize = 20000;
};

// Always blocked (in both lists), blocked in every other list only, or never blocked.
enum class Kind : std::uint8_t { blocked, flipping, forwarded };

// Each call swaps every filler entry between the .a.test and .b.test names, so each reload changes
// the whole list; always.test is in both versions and flip.test only in the flipped one. For
// example, listSize 2 with flipped true gives the comment line, always.test, flip.test,
// filler0.b.test and filler1.b.test.
std::string listText(int listSize, bool flipped) {
    std::string text = "# soak list\nalways.test\n";
    if (flipped) text += "flip.test\n";
    for (int i = 0; i < listSize; ++i) text += "filler" + std::to_string(i) + (flipped ? ".b.test\n" : ".a.test\n");
    return text;
}

// One slot per socket and DNS id: waiting stays true from send until check matches an answer or
// expire gives up, and the query is kept to build the expected replies.
struct Pending {
    bool waiting = false;
    Kind kind = Kind::forwarded;
    Clock::time_point sent;
    Bytes query;
};

struct Tally {
    long sent = 0, blockedRight = 0, forwardedRight = 0, flippingRight = 0, wrong = 0, lost = 0;
};

class LoadClient {
public:
    // Queries go round-robin over 16 sockets, each with its own table of 65,536 ids, so a slot
    // comes round again only after 16 × 65,536 = 1,048,576 sends.
    static constexpr int socketCount = 16;

    explicit LoadClient(std::uint16_t port) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Non-blocking, so the recv loop in receiveUntil ends when a socket has nothing more
        // queued instead of hanging.
        for (auto& fd : fds_) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Indexed directly by the 16-bit id taken from the answer header, so every id that can
        // come back has a slot.
        for (auto& table : pending_) table.resize(65536);
    }
    ~LoadClient() {
        for (int fd : fds_) ::close(fd);
    }

    void send(long n) {
        // Socket from the low part of n, id from the rest; for example n = 35 gives socket 3 and
        // id 2.
        const int s = static_cast<int>(n % socketCount);
        const auto id = static_cast<std::uint16_t>((n / socketCount) & 0xFFFF);
        Pending& slot = pending_[s][id];
        if (slot.waiting) ++tally.lost;  // its id comes round again: its answer never came
        const long pick = n % 10;
        // pick 0–3 is blocked, 4–6 forwarded and 7–9 flipping: a 40/30/30 split.
        slot.kind = pick < 4 ? Kind::blocked : pick < 7 ? Kind::forwarded : Kind::flipping;
        // The multiple-of-3 test comes first: n = 21 gives 28, n = 14 gives 65 and n = 10 gives 1.
        const std::uint16_t type = n % 3 == 0 ? 28 : n % 7 == 0 ? 65 : 1;
        const std::string name = slot.kind == Kind::blocked     ? "s" + std::to_string(n % 997) + ".always.test"
                                 : slot.kind == Kind::flipping ? "www.flip.test"
                                                               : "f" + std::to_string(n % 1009) + ".open.test";
        slot.query = makeQuery(id, name, type);
        slot.sent = Clock::now();
        // Set before sendto, whose result is not checked; a query that is never delivered is later
        // counted as lost by expire.
        slot.waiting = true;
        ::sendto(fds_[s], slot.query.data(), slot.query.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof(to_));
        ++tally.sent;
    }

    // Returns at the deadline or when poll times out or fails; a datagram shorter than a 12-byte
    // DNS header ends draining that socket until the next poll.
    void receiveUntil(Clock::time_point until) {
        std::array<pollfd, socketCount> entries{};
        for (int s = 0; s < socketCount; ++s) entries[s] = {fds_[s], POLLIN, 0};
        for (;;) {
            // Recomputed on each pass, so repeated polls never wait past until.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return;
            if (::poll(entries.data(), entries.size(), static_cast<int>(left)) <= 0) return;
            for (int s = 0; s < socketCount; ++s) {
                if (!(entries[s].revents & POLLIN)) continue;
                std::uint8_t buffer[4096];
                ssize_t n;
                while ((n = ::recv(fds_[s], buffer, sizeof(buffer), 0)) >= 12) check(s, Bytes(buffer, buffer + n));
            }
        }
    }

    // Answers not back after `wait` count as lost.
    void expire(std::chrono::milliseconds wait) {
        // With wait 0 ms, every slot still waiting is counted as lost.
        const auto limit = Clock::now() - wait;
        for (auto& table : pending_) {
            for (auto& slot : table) {
                if (slot.waiting && slot.sent < limit) {
                    slot.waiting = false;
                    ++tally.lost;
                }
            }
        }
    }

    Tally tally;

private:
    void check(int s, const Bytes& answer) {
        // The id is the first two header bytes in network order.
        const auto id = static_cast<std::uint16_t>((answer[0] << 8) | answer[1]);
        Pending& slot = pending_[s][id];
        if (!slot.waiting) {
            ++tally.wrong;  // an answer nobody asked for, or a second one
            return;
        }
        slot.waiting = false;
        // The answer is compared with both the blocked reply and the scripted upstream answer, and
        // kind decides which of them counts as right.
        const bool blockedReply = answer == expectedBlockedReply(slot.query);
        const bool relayed = answer == ScriptedUpstream::answerFor(slot.query);
        switch (slot.kind) {
            case Kind::blocked:
                blockedReply ? ++tally.blockedRight : ++tally.wrong;
                break;
            case Kind::forwarded:
                relayed ? ++tally.forwardedRight : ++tally.wrong;
                break;
            case Kind::flipping:
                (blockedReply || relayed) ? ++tally.flippingRight : ++tally.wrong;
                break;
        }
    }

    std::array<int, socketCount> fds_{};
    sockaddr_in to_{};
    std::array<std::vector<Pending>, socketCount> pending_;
};

// Arguments are read as name–value pairs. atoi yields 0 for text that is not a number, so that
// value is rejected. A name left without a value makes argc even, so "--rate" alone fails while
// "--rate 500" (argc 3) passes.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) return false;
        if (name == "--seconds") {
            options.seconds = value;
        } else if (name == "--rate") {
            options.rate = value;
        } else if (name == "--list-size") {
            options.listSize = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: hushgate_soak [--seconds N] [--rate QUERIES_PER_SECOND] [--list-size ENTRIES]\n";
        return 2;
    }
    ScriptedUpstream upstream(ScriptedUpstream::Behaviour::answer);
    RunningDaemon daemon(listText(options.listSize, false), upstream.port());
    if (!daemon.started()) {
        std::cerr << "soak: the daemon did not start: " << daemon.standardError() << "\n";
        return 1;
    }
    LoadClient client(daemon.address().port);

    // Warm-up: the first fifth of the run (at least 3 s), while allocators and caches settle.
    const int warmUpSeconds = std::max(3, options.seconds / 5);
    std::vector<long> rss;
    long reloads = 0;
    long n = 0;
    const auto start = Clock::now();
    constexpr auto tick = 10ms;
    // Integer division over 100 ticks of 10 ms each; 2,000 per second gives 20 per tick.
    const long perTick = std::max(1, options.rate / 100);
    for (int second = 0; second < options.seconds; ++second) {
        // Even seconds load the plain list and odd seconds the flipped one.
        daemon.reload(listText(options.listSize, second % 2 == 1));
        ++reloads;
        for (int t = 0; t < 100; ++t) {
            for (long k = 0; k < perTick; ++k) client.send(n++);
            // Tick ends are measured from start, so a late tick does not push back the ones after
            // it.
            client.receiveUntil(start + std::chrono::seconds(second) + (t + 1) * tick);
        }
        client.expire(3s);
        rss.push_back(residentKiB(daemon.pid()));
        // A stopped daemon ends the run early and is reported as not alive.
        if (!daemon.running()) break;
    }
    // One more second to drain late answers; after that, anything still pending is lost.
    client.receiveUntil(Clock::now() + 1s);
    client.expire(0ms);

    const bool alive = daemon.running();
    const std::optional<int> exitCode = daemon.stop();
    const Tally& tally = client.tally;

    // Memory after warm-up: the highest sample of the last quarter against the highest of the first
    // quarter after warm-up. Allowed: 5 % or 2 MiB, whichever is more.
    const auto afterWarmUp = rss.begin() + std::min<long>(warmUpSeconds, static_cast<long>(rss.size()));
    // For example, with 60 s and a 12-sample warm-up, 48 samples remain, so the quarter is 12:
    // early is the maximum of samples 12–23 and late the maximum of the last 12.
    const long quarter = std::max<long>(1, (rss.end() - afterWarmUp) / 4);
    // Is −1 when the run ended within warm-up, which makes memoryFlat false.
    const long early = afterWarmUp < rss.end() ? *std::max_element(afterWarmUp, afterWarmUp + std::min(quarter, rss.end() - afterWarmUp)) : -1;
    const long late = rss.empty() ? -1 : *std::max_element(rss.end() - std::min<long>(quarter, static_cast<long>(rss.size())), rss.end());
    const long growth = late - early;
    // The allowance is the larger of 2,048 KiB and 5 % of early; with early at 40,000 KiB, 5 % is
    // 2,000, so 2,048 applies.
    const bool memoryFlat = early > 0 && growth <= std::max(2048L, early / 20);

    std::printf("soak: %d s at %d queries/s, list of %d entries, %ld reloads\n", options.seconds, options.rate,
                options.listSize, reloads);
    std::printf("soak: sent %ld; right: %ld blocked, %ld forwarded, %ld reload-dependent; wrong %ld; lost %ld\n",
                tally.sent, tally.blockedRight, tally.forwardedRight, tally.flippingRight, tally.wrong, tally.lost);
    std::printf("soak: RSS KiB: start %ld, after warm-up %ld, end %ld, max %ld (growth after warm-up %ld)\n",
                rss.empty() ? -1 : rss.front(), early, rss.empty() ? -1 : rss.back(),
                rss.empty() ? -1 : *std::max_element(rss.begin(), rss.end()), growth);
    std::printf("soak: daemon %s, exit code on SIGTERM %s\n", alive ? "running to the end" : "STOPPED",
                exitCode ? std::to_string(*exitCode).c_str() : "none");

    // A few answers may be lost when the machine is busy (UDP); a wrong one never.
    const bool fewLost = tally.lost * 1000 <= tally.sent;
    // The process exit code follows this result: 0 on pass, 1 on fail, and 2 was already returned
    // for bad arguments.
    const bool passed = alive && exitCode == 0 && tally.wrong == 0 && fewLost && memoryFlat;
    std::printf("soak: %d passed, %d failed\n", passed ? 1 : 0, passed ? 0 : 1);
    return passed ? 0 : 1;
}
