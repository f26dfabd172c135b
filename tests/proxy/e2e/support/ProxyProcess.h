#pragma once
// Runs the real hushgate-proxy as a child process: waits for its "ready" line, collects its output,
// and ends it by its PID.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hushgate::test {

// What the child gets besides its arguments, as a service manager would give it.
struct ProxyLaunch {
    std::vector<std::string> environment;  // "NAME=VALUE" added to the test's own
    // Descriptors handed over as 3, 4, ... with LISTEN_FDS and LISTEN_PID set for the child.
    std::vector<int> listenFds;
};

class ProxyProcess {
public:
    explicit ProxyProcess(std::vector<std::string> args, const ProxyLaunch& launch = {});
    ~ProxyProcess();  // SIGKILL if still running
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    // Reads standard output until a line containing "ready"; false on exit or after `wait`.
    bool waitForReady(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // The exit code, or nothing if it has not exited within `wait` (or ended by a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    void signal(int number);

    pid_t pid() const { return pid_; }
    const std::string& standardOutput() const { return stdout_; }
    // Everything written to standard error (read after exit).
    std::string standardError();

private:
    void drain(int& fd, std::string& into, std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::string stdout_;
    std::string stderr_;
    bool reaped_ = false;
    int status_ = 0;
};

// The path of the built hushgate-proxy.
std::string proxyExecutable();

}  // namespace hushgate::test
