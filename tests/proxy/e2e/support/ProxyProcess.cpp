#include "ProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace hushgate::test {

std::string proxyExecutable() {
    return HUSHGATE_PROXY_EXECUTABLE;
}

ProxyProcess::ProxyProcess(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::string executable = proxyExecutable();
    std::vector<char*> argv = {executable.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + proxyExecutable());
}

ProxyProcess::~ProxyProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    if (stderrFd_ >= 0) ::close(stderrFd_);
}

bool ProxyProcess::waitForReady(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (stdoutFd_ >= 0) {
        if (const auto end = stdout_.find('\n');
            end != std::string::npos && stdout_.substr(0, end).find("ready") != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{stdoutFd_, POLLIN, 0};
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
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain(stdoutFd_, stdout_, std::chrono::milliseconds(100));
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

void ProxyProcess::signal(int number) {
    if (!reaped_) ::kill(pid_, number);
}

std::string ProxyProcess::standardError() {
    drain(stderrFd_, stderr_, std::chrono::milliseconds(reaped_ ? 100 : 0));
    return stderr_;
}

}  // namespace hushgate::test
