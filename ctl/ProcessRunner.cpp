/*
 * Runs a program through posix_spawnp, feeding its standard input from a pipe and optionally
 * collecting its standard output through a second pipe. The whole input is written and standard
 * input closed before any output is read. After that, a loop alternates 200 ms polls of the output
 * with non-blocking waitpid checks, calling whileWaiting between them, until the child is reaped.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace hushgate::ctl {

namespace {

// Closes the descriptor and marks it -1, so calling this again on the same descriptor does
// nothing.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input, bool collectOutput,
                         const std::function<void()>& whileWaiting, bool quiet) {
    ProcessResult result;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child
    // inheritable copies on descriptors 0 and 1. If only the second pipe fails, the first is
    // closed here.
    if (::pipe2(in, O_CLOEXEC) != 0 || (collectOutput && ::pipe2(out, O_CLOEXEC) != 0)) {
        result.startError = errno;
        closeIfOpen(in[0]);
        closeIfOpen(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    if (collectOutput) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while out[1] stayed open here, reading out[0] would never
    // see end of file.
    closeIfOpen(in[0]);
    closeIfOpen(out[1]);
    if (spawned != 0) {
        result.startError = spawned;
        closeIfOpen(in[1]);
        closeIfOpen(out[0]);
        return result;
    }
    result.started = true;

    // A helper that exits before reading everything must not kill us with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // Short writes continue from `done` and EINTR retries. Any other error, or a write of zero
    // bytes, stops writing with the rest unsent.
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Closing the write end gives the child end of file on its input.
    closeIfOpen(in[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    for (;;) {
        if (out[0] >= 0) {
            pollfd wait{out[0], POLLIN, 0};
            // After data arrives the loop reads again before checking for exit, so output is
            // drained as fast as the child writes it.
            if (::poll(&wait, 1, 200) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n > 0) {
                    result.output.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                // On end of file or a real error the read end is closed; later rounds then just
                // sleep 200 ms in poll.
                if (n == 0 || errno != EINTR) closeIfOpen(out[0]);
            }
        } else {
            ::poll(nullptr, 0, 200);
        }
        // With WNOHANG, waitpid returns 0 while the child still runs.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (whileWaiting) whileWaiting();
    }
    // Picks up output written after the last poll; the child has been reaped, so these blocking
    // reads stop at end of file.
    if (out[0] >= 0) {  // what is left after its exit
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        closeIfOpen(out[0]);
    }
    // A child killed by a signal has no exit status and is reported as -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace hushgate::ctl
