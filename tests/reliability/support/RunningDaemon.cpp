/*
 * Launches the proxy as a child process on a free loopback port, with its list, notify socket and
 * status file in a private temporary folder, and records whether it became ready. reload rewrites
 * the list and then posts the notification, and stop sends SIGTERM and waits for the exit. The
 * free functions read a process's descriptor count and resident memory from /proc, poll either
 * reading until it drops to a bound, and build from a query the reply a blocked name must get.
 */
#include "RunningDaemon.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "UnixNotifyCenter.h"

namespace hushgate::test {

namespace {
// The name posted on the notify socket to ask the daemon to reload its list.
constexpr std::string_view reloadName = "com.tarnwick.hushgate.blocklistUpdated";
}

RunningDaemon::RunningDaemon(const std::string& blocklist, std::uint16_t upstreamPort, unsigned threads) {
    writeTextFile(folder_.file("blocklist.txt"), blocklist);
    port_ = freeLoopbackPort();
    process_ = std::make_unique<ProxyProcess>(std::vector<std::string>{
        "--listen", "127.0.0.1:" + std::to_string(port_), "--upstream",
        "127.0.0.1:" + std::to_string(upstreamPort), "--blocklist", folder_.file("blocklist.txt"),
        "--notify-socket", folder_.file("notify.sock"), "--threads", std::to_string(threads),
        "--no-system-lists", "--status-file", folder_.file("status.json")});
    // A failed start is kept in started_ rather than thrown, so callers check started() before
    // use.
    started_ = process_->waitForReady();
}

RunningDaemon::~RunningDaemon() {
    // stop() sets stopped_, so a daemon a test has already stopped is not signalled a second time.
    if (!stopped_ && running()) stop();
}

bool RunningDaemon::running() const {
    // A zombie counts as ended: its state in /proc/PID/stat is Z.
    std::ifstream stat("/proc/" + std::to_string(process_->pid()) + "/stat");
    std::string pid, name, state;
    // A missing stat file makes the read fail, and that counts as not running.
    if (!(stat >> pid >> name >> state)) return false;
    return state != "Z" && state != "X";
}

void RunningDaemon::reload(const std::string& blocklist) {
    writeTextFile(blocklistPath(), blocklist);
    postReload();
}

void RunningDaemon::postReload() {
    proxy::postUnixNotification(folder_.file("notify.sock"), reloadName);
}

std::optional<int> RunningDaemon::stop() {
    stopped_ = true;
    process_->signal(SIGTERM);
    return process_->waitForExit(std::chrono::seconds(10));
}

int openDescriptors(pid_t pid) {
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips . and .., so only descriptors are counted.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    return count;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    // Also -1 when the file has no VmRSS line.
    return -1;
}

namespace {

// Reads every 100 ms until the reading is at most `bound` or `wait` has passed; gives the last one.
template <class Read>
auto settle(Read read, decltype(read()) bound, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The first reading is taken at once, so a value already within the bound returns without
    // sleeping; a -1 from an unreadable reading does too.
    auto value = read();
    while (value > bound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        value = read();
    }
    return value;
}

}  // namespace

int settleDescriptors(pid_t pid, int bound, std::chrono::milliseconds wait) {
    return settle([pid] { return openDescriptors(pid); }, bound, wait);
}

long settleResident(pid_t pid, long boundKiB, std::chrono::milliseconds wait) {
    return settle([pid] { return residentKiB(pid); }, boundKiB, wait);
}

Bytes expectedBlockedReply(const Bytes& query) {
    // Walks the question name label by label from just past the 12-byte header: for
    // 3www7example3com0, end goes 12, 16, 24, 28 and stops on the zero byte.
    std::size_t end = 12;
    while (end < query.size() && query[end] != 0) end += 1 + query[end];
    // Steps past the zero byte and the four bytes of type and class: 28 + 5 = 33.
    end += 1 + 4;
    const unsigned type = (unsigned{query[end - 4]} << 8) | query[end - 3];
    Bytes reply = {query[0], query[1], 0x81, static_cast<std::uint8_t>(type == 65 ? 0x83 : 0x80),
                   query[4], query[5], 0,    static_cast<std::uint8_t>(type == 65 ? 0 : 1),
                   0,        0,        0,    0};
    // Only the first question is copied, whatever QDCOUNT says.
    reply.insert(reply.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end));
    if (type == 65) return reply;
    const bool v6 = type == 28;
    // The name is a compression pointer to offset 12, which is the question name; then class 1, a
    // TTL of 60 seconds and the address length.
    const Bytes answer = {0xC0, 0x0C, 0, static_cast<std::uint8_t>(v6 ? 28 : 1), 0, 1, 0, 0,
                          0,    60,   0, static_cast<std::uint8_t>(v6 ? 16 : 4)};
    reply.insert(reply.end(), answer.begin(), answer.end());
    reply.insert(reply.end(), v6 ? 16 : 4, 0);
    return reply;
}

}  // namespace hushgate::test
