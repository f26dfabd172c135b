// hushgate-bench-restart: what a restart of the proxy costs a client that keeps asking.
//
//   hushgate-bench-restart --proxy PATH --mode socket|bind [--rate QPS] [--seconds S] [--restart-at S]
//                          [--wait-ms W]
//
// Sends one UDP query for a blocked name every 1/QPS seconds to 127.0.0.1 (its own port), restarts the
// proxy once at --restart-at (SIGTERM, wait for the exit, start again, wait for its ready line), and
// counts the queries that got no answer within W ms (no retries). In "socket" mode this tool binds
// the UDP and TCP sockets itself and hands them to each proxy with LISTEN_FDS, as a .socket unit does;
// in "bind" mode each proxy binds --listen itself. Prints one line of figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DnsWire.h"

// environ is passed to posix_spawn so each proxy inherits this tool's environment, and the shell
// wrapper in socket mode adds LISTEN_PID and LISTEN_FDS on top of it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Defaults: socket mode, 1000 queries a second for 6 seconds, one restart 2 seconds in, and a 2000
// ms window before a query counts as lost.
struct Options {
    std::string proxy;
    bool socketMode = true;
    int rate = 1000;
    double seconds = 6;
    double restartAt = 2;
    int waitMs = 2000;
};

// Binds a close-on-exec loopback socket of `type` to `port`, where 0 lets the kernel choose.
// Stream sockets also listen with a backlog of 1024. On success the real port is written back into
// `port` and the descriptor is returned. On any failure the socket is closed and -1 is returned
// with `port` left unchanged.
int boundSocket(int type, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // getsockname is what reports the kernel's choice when `port` was 0. main passes the UDP
    // socket's port, say 41234, into the TCP call so that both sockets share one number.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 1024) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Starts the proxy; with sockets, hands them over as 3 and 4 (a shell sets LISTEN_PID to its own PID
// and replaces itself with the proxy). Gives the PID and the read end of its standard output.
pid_t startProxy(const Options& options, const std::string& folder, std::uint16_t port, int udp, int tcp,
                 int& output) {
    // The pipe is close-on-exec. The spawn's dup2 onto standard output gives the child the only
    // copy that survives exec.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> args;
    int parkedUdp = -1, parkedTcp = -1;
    if (options.socketMode) {
        // The sockets are first copied to 100 and 101 or above. If tcp already sat at 3, dup2(udp,
        // 3) would close it before dup2(tcp, 4) ran. dup2 also clears close-on-exec on 3 and 4,
        // while the parked copies vanish at exec.
        parkedUdp = ::fcntl(udp, F_DUPFD_CLOEXEC, 100), parkedTcp = ::fcntl(tcp, F_DUPFD_CLOEXEC, 101);
        posix_spawn_file_actions_adddup2(&actions, parkedUdp, 3);
        posix_spawn_file_actions_adddup2(&actions, parkedTcp, 4);
        // The shell gets $0 set to the proxy path and $@ set to the rest of args. $$ is the
        // shell's own PID, which exec keeps, so LISTEN_PID ends up equal to the proxy's PID.
        args = {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=2 exec \"$0\" \"$@\"", options.proxy};
    } else {
        // main closed its own sockets in this mode, so the port it found is free for the proxy to
        // bind.
        args = {options.proxy, "--listen", "127.0.0.1:" + std::to_string(port)};
    }
    // Both modes share these arguments. In socket mode they become the shell's "$@".
    for (const std::string& arg :
         {std::string("--blocklist"), folder + "/list.txt", std::string("--notify-socket"),
          folder + "/notify.sock", std::string("--upstream"), std::string("127.0.0.1:9"),
          std::string("--threads"), std::string("1")})
        args.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
    // After the spawn the parent's write end is closed, so a proxy that exits makes read return 0,
    // which waitForReady treats as not ready.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // Only the parked copies are closed. udp and tcp stay open here so that the restarted proxy
    // receives the very same sockets.
    if (options.socketMode) {
        ::close(parkedUdp);
        ::close(parkedTcp);
    }
    output = pipeFds[0];
    return pid;
}

// Reads the proxy's output until the first newline, waiting at most 5 s for each chunk. Returns
// false on a timeout, a read error or end of file before any newline. Otherwise returns whether
// the word "ready" appears anywhere in what was read, including any bytes after that newline.
bool waitForReady(int output) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
        pollfd entry{output, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return false;
        char buffer[512];
        const ssize_t n = ::read(output, buffer, sizeof(buffer));
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.find("ready") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Arguments are read as name/value pairs. Unknown names and a trailing lone argument are
    // ignored. Any --mode other than "socket" selects bind mode.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--proxy")
            options.proxy = value;
        else if (name == "--mode")
            options.socketMode = value == "socket";
        else if (name == "--rate")
            options.rate = std::stoi(value);
        else if (name == "--seconds")
            options.seconds = std::stod(value);
        else if (name == "--restart-at")
            options.restartAt = std::stod(value);
        else if (name == "--wait-ms")
            options.waitMs = std::stoi(value);
    }
    if (options.proxy.empty()) {
        std::fprintf(stderr,
                     "usage: hushgate-bench-restart --proxy PATH --mode socket|bind [--rate QPS] ...\n");
        return 2;
    }
    char folderTemplate[] = "/tmp/hushgate-restart-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    // The list holds the single name that every query below asks for.
    std::ofstream(folder + "/list.txt") << "blocked.test\n";

    std::uint16_t port = 0;
    int udp = -1, tcp = -1;
    // Up to 20 tries: UDP takes a kernel-chosen port and TCP tries the same number. When TCP
    // cannot bind, the UDP socket is closed and another port is drawn.
    for (int attempt = 0; attempt < 20 && tcp < 0; ++attempt) {
        if (udp >= 0) ::close(udp);
        port = 0;
        udp = boundSocket(SOCK_DGRAM, port);
        tcp = boundSocket(SOCK_STREAM, port);
    }
    if (tcp < 0) return 1;
    // In bind mode the sockets only served to find a free port, and closing them lets the proxy
    // bind it.
    if (!options.socketMode) {
        ::close(udp);
        ::close(tcp);
    }

    int output = -1;
    pid_t proxy = startProxy(options, folder, port, udp, tcp, output);
    if (!waitForReady(output)) return 1;

    // A 4 MiB receive buffer is requested so that replies can wait while the receiver thread is
    // behind.
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int bufferSize = 4 << 20;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Queries are numbered 0 to total-1 and the number is also the DNS id. Example: 6 s at 1000 a
    // second gives 6000 queries.
    const int total = static_cast<int>(options.seconds * options.rate);
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(total));
    // -1 means no answer within the window. Only the receiver replaces it.
    std::vector<double> latencyMs(static_cast<std::size_t>(total), -1);
    std::atomic<bool> sending{true};
    // While sending, the poll wakes every 100 ms to notice the end. After that, the thread returns
    // after one quiet period of waitMs, so the last queries still get their full window.
    std::thread receiver([&] {
        for (;;) {
            pollfd entry{client, POLLIN, 0};
            if (::poll(&entry, 1, sending ? 100 : options.waitMs) != 1) {
                if (!sending) return;
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            const auto reply =
                hushgate::bench::summarizeReply(std::span(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
            // Replies that do not parse, or whose id is outside the sent range, are skipped.
            if (!reply || reply->id >= total) continue;
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - sentAt[reply->id]).count();
            // A late reply stays lost. Example: with waitMs 2000, an answer arriving 2300 ms after
            // its send keeps -1.
            if (ms <= options.waitMs) latencyMs[reply->id] = ms;
        }
    });

    const auto start = Clock::now();
    // Integer nanoseconds between sends. Example: 1000 a second gives 1,000,000 ns.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / options.rate);
    // Sleeps until restartAt after the start, then sends SIGTERM, waits for the exit, closes the
    // old output pipe, and starts and awaits a new proxy.
    std::thread restarter([&] {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(options.restartAt));
        const auto stopAt = Clock::now();
        ::kill(proxy, SIGTERM);
        ::waitpid(proxy, nullptr, 0);
        ::close(output);
        const auto exitedAt = Clock::now();
        // In socket mode this process still holds the bound sockets, so UDP queries sent during
        // the gap wait in the kernel buffer. In bind mode nothing is bound to the port until the
        // new proxy binds it.
        proxy = startProxy(options, folder, port, udp, tcp, output);
        const bool ready = waitForReady(output);
        const auto readyAt = Clock::now();
        // Both figures count from the SIGTERM, so the second includes the first. Example: an exit
        // after 40 ms and readiness 25 ms later print 40.0 and 65.0.
        std::printf("restart: stopped in %.1f ms, next ready after %.1f ms%s\n",
                    std::chrono::duration<double, std::milli>(exitedAt - stopAt).count(),
                    std::chrono::duration<double, std::milli>(readyAt - stopAt).count(),
                    ready ? "" : " (not ready)");
    });
    // Each send is scheduled at an absolute time, start + id × interval, so one late send does not
    // push back the ones after it. The result of sendto is not checked, so a failed send shows up
    // as lost.
    for (int id = 0; id < total; ++id) {
        std::this_thread::sleep_until(start + id * interval);
        const auto query = hushgate::bench::buildQuery(static_cast<std::uint16_t>(id), "blocked.test",
                                                       hushgate::bench::typeA);
        sentAt[static_cast<std::size_t>(id)] = Clock::now();
        ::sendto(client, query->data(), query->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    // The restarter is joined before sending is cleared, so the receiver keeps listening until the
    // restart has finished, even if the restart runs past the last send.
    restarter.join();
    sending = false;
    receiver.join();

    // lost counts queries still at -1. worst is the slowest answer among those that arrived in
    // time.
    int lost = 0;
    double worst = 0;
    for (const double ms : latencyMs) {
        if (ms < 0)
            ++lost;
        else
            worst = std::max(worst, ms);
    }
    std::printf("mode=%s rate=%d sent=%d lost=%d worst_ms=%.1f\n", options.socketMode ? "socket" : "bind",
                options.rate, total, lost, worst);
    ::kill(proxy, SIGTERM);
    ::waitpid(proxy, nullptr, 0);
    // Removes the list file and the temporary folder.
    std::remove((folder + "/list.txt").c_str());
    ::rmdir(folder.c_str());
    return 0;
}
