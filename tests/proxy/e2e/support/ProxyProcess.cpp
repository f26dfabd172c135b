/*
 * Starts the proxy executable as a child with its stdout and stderr on pipes, optionally handing
 * it listening sockets in the systemd socket-activation manner, and lets a test wait for
 * readiness, send signals, wait for the exit code and read its output. The constructor spawns;
 * waitForReady reads stdout until its first line says ready; waitForExit reaps the child and
 * collects the rest of stdout; standardError collects stderr on demand. Output read so far
 * accumulates in stdout_ and stderr_, and the destructor kills and reaps a child not yet reaped.
 */
#include "ProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace hushgate::test {

std::string proxyExecutable() {
    // The path comes from a macro that must be defined when this file is compiled.
    return HUSHGATE_PROXY_EXECUTABLE;
}

namespace {

// The test's environment without what systemd gives a service: a test run under systemd must not
// hand its own notify socket or sockets to the child.
std::vector<std::string> childEnvironment(const ProxyLaunch& launch) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("NOTIFY_SOCKET=") || text.starts_with("WATCHDOG_") ||
            text.starts_with("LISTEN_"))
            continue;
        out.emplace_back(text);
    }
    out.insert(out.end(), launch.environment.begin(), launch.environment.end());
    // With handed sockets, LISTEN_FDS gives their count; they sit at descriptors 3 onward, as the
    // constructor arranges.
    if (!launch.listenFds.empty()) out.push_back("LISTEN_FDS=" + std::to_string(launch.listenFds.size()));
    return out;
}

}  // namespace

ProxyProcess::ProxyProcess(std::vector<std::string> args, const ProxyLaunch& launch) {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 puts them on stdout and
    // stderr, since the copy dup2 makes has close-on-exec cleared.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Moved out of the way first, so that no handed-over descriptor is overwritten by another's dup2.
    std::vector<int> parked;
    for (const int fd : launch.listenFds) {
        // Copies land at 100 or above. Without this, with listenFds {4, 3} the first dup2 onto 3
        // would overwrite descriptor 3 before it was copied to 4. The parked copies carry
        // close-on-exec, so the child keeps only the copies at 3 onward.
        parked.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));
        if (parked.back() < 0) throw std::runtime_error("fcntl");
    }
    for (std::size_t i = 0; i < parked.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, parked[i], 3 + static_cast<int>(i));

    std::string executable = proxyExecutable();
    std::vector<std::string> argvText;
    if (!launch.listenFds.empty()) {
        // LISTEN_PID must name the child itself: a shell sets it and replaces itself with the proxy.
        argvText = {"/bin/sh", "-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", executable};
    } else {
        argvText = {executable};
    }
    // With the shell, the script sees the executable as $0 and these arguments as "$@", so exec
    // passes them on unchanged.
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(launch);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // argv[0] is either the shell or the executable; posix_spawn needs a path here, since it does
    // not search PATH.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies are no longer needed once the child has its own; the write ends are
    // closed too, so reading stdout or stderr meets end of file once the child exits.
    for (const int fd : parked) ::close(fd);
    ::close(out[1]);
    ::close(err[1]);
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + proxyExecutable());
}

ProxyProcess::~ProxyProcess() {
    // Killing and waiting keeps a child that a test left running from outliving the test or
    // staying a zombie.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    if (stderrFd_ >= 0) ::close(stderrFd_);
}

bool ProxyProcess::waitForReady(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Only the first line decides: output is appended until a newline exists, and from then on the
    // result depends only on whether that line contains "ready". Later lines stay in stdout_.
    while (stdoutFd_ >= 0) {
        if (const auto end = stdout_.find('\n');
            end != std::string::npos && stdout_.substr(0, end).find("ready") != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{stdoutFd_, POLLIN, 0};
        // A timeout, or end of file because the child exited, returns false.
        if (::poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
        char buffer[4096];
        const ssize_t n = ::read(stdoutFd_, buffer, sizeof(buffer));
        if (n <= 0) return false;
        stdout_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

void ProxyProcess::drain(int& fd, std::string& into, std::chrono::milliseconds wait) {
    if (fd < 0) return;
    pollfd entry{fd, POLLIN, 0};
    // wait applies to each poll, so reading goes on as long as data keeps arriving within it; with
    // zero, only what is already in the pipe is read.
    while (::poll(&entry, 1, static_cast<int>(wait.count())) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> ProxyProcess::waitForExit(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!reaped_) {
        // WNOHANG lets the loop check the deadline every 10 ms instead of blocking.
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the exit, stdout still in the pipe is collected so tests can inspect it.
    drain(stdoutFd_, stdout_, std::chrono::milliseconds(100));
    // Death by a signal gives no exit code, and nothing is returned.
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

void ProxyProcess::signal(int number) {
    // After reaping, the pid may belong to another process, so it is not signalled.
    if (!reaped_) ::kill(pid_, number);
}

std::string ProxyProcess::standardError() {
    // A running child gets no wait, so the call returns at once with what is already buffered;
    // after exit it waits up to 100 ms per read for the rest.
    drain(stderrFd_, stderr_, std::chrono::milliseconds(reaped_ ? 100 : 0));
    return stderr_;
}

}  // namespace hushgate::test
