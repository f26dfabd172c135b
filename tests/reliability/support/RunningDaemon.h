#pragma once
// The real hushgate-proxy on a loopback port, with its own blocklist file and notify socket in a
// temporary folder, for tests that drive it from outside and watch its process.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "DnsClient.h"
#include "ProxyProcess.h"
#include "TestFiles.h"

namespace hushgate::test {

class RunningDaemon {
public:
    // Starts the daemon with `blocklist` as its list and `upstreamPort` on 127.0.0.1 as its resolver;
    // check started() before use.
    RunningDaemon(const std::string& blocklist, std::uint16_t upstreamPort, unsigned threads = 2);
    ~RunningDaemon();  // SIGTERM, then SIGKILL if it does not stop

    bool started() const { return started_; }
    LoopbackAddress address() const { return {"127.0.0.1", port_}; }
    pid_t pid() const { return process_->pid(); }
    // True while the process has not exited.
    bool running() const;

    // Replaces the list file atomically and posts the reload notification.
    void reload(const std::string& blocklist);
    // Posts the reload notification alone.
    void postReload();
    std::string blocklistPath() const { return folder_.file("blocklist.txt"); }
    std::string notifySocketPath() const { return folder_.file("notify.sock"); }
    std::string statusPath() const { return folder_.file("status.json"); }
    // SIGTERM and the exit code (nothing when it did not exit in time or died by a signal).
    std::optional<int> stop();
    std::string standardError() { return process_->standardError(); }

private:
    TempFolder folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ProxyProcess> process_;
    bool started_ = false;
    bool stopped_ = false;
};

// Open file descriptors of a process (/proc/PID/fd); -1 when it cannot be read.
int openDescriptors(pid_t pid);
// Resident memory of a process in KiB (VmRSS in /proc/PID/status); -1 when it cannot be read.
long residentKiB(pid_t pid);
// Waits (bounded) until the process holds at most `bound` descriptors; gives the last count.
int settleDescriptors(pid_t pid, int bound, std::chrono::milliseconds wait);
// Waits (bounded) until the process's resident memory is at most `boundKiB`; gives the last reading.
long settleResident(pid_t pid, long boundKiB, std::chrono::milliseconds wait);
// How far above its baseline a daemon's memory may stay once a flood has passed. Asio keeps one record
// per socket it has held at once (168 bytes), for reuse; scattered among the freed exchanges they pin
// their pages, so the heap stays at a plateau set by the ceilings (~5 MiB at 4,096 exchanges), which
// later floods reuse rather than grow.
inline constexpr long residentSlackKiB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool memoryIsMeasurable = false;  // the sanitizers' bookkeeping grows with every allocation
#else
inline constexpr bool memoryIsMeasurable = true;
#endif

// The reply the proxy must give for a blocked query, built here from the query alone: its ID and
// QDCOUNT, flags 0x8180 (0x8183 for type 65), the first question, one answer for 0.0.0.0 (:: for AAAA).
Bytes expectedBlockedReply(const Bytes& query);

}  // namespace hushgate::test
