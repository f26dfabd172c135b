/*
 * Helpers for tests that run the installed program: a temporary folder, whole-file reads and
 * writes, and a runner that starts a program with a chosen environment and collects its output.
 * ScratchFolder makes a unique folder under the system temp directory and deletes it with
 * everything inside when destroyed. runProgram spawns the program with pipes for all three
 * standard streams, feeds it any input, reads stdout and stderr together until both close, and
 * then reaps it for its exit status.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace hushgate::test {

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hushgate-ctl-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The text is written next to the target and renamed over it, so a reader sees either the old
    // file or the whole new one.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(temporary.c_str(), mode);
    std::filesystem::rename(temporary, path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened streams nothing, so the result is an empty string.
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment, const std::string& input) {
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        // Every inherited HUSHGATE_ variable (the prefix is 9 characters) is dropped, so only the
        // values passed in can steer the child.
        if (std::strncmp(*entry, "HUSHGATE_", 9) != 0) envText.emplace_back(*entry);
    }
    for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
    std::vector<char*> env;
    // The pointers point into envText, which has to outlive the spawn.
    for (auto& text : envText) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    // The pipes are close-on-exec, and dup2 in the child gives a copy without that flag, so the
    // child keeps only descriptors 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    // args[0] is used as a path; posix_spawn does not search PATH.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);
    if (!input.empty()) {
        [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    ProgramRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // Both pipes are polled together so that a child blocked writing to a full stderr pipe
        // cannot stall a parent waiting on stdout.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // A negative fd makes poll ignore the closed pipe on the following rounds.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gets exit status -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace hushgate::test
