/*
 * Runs system programs for the helper with posix_spawn, a fixed argument vector and a minimal
 * environment. It also picks the first executable path from a list of candidates and sends a
 * reload datagram to a Unix socket. Spawn failures come back in CommandResult, while the reload
 * send ignores its errors.
 */
#include "SystemCommands.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <hushgate/HushgatePaths.h>

extern char** environ;

CommandResult runCommand(const QString& program, const QStringList& arguments) {
    // The byte arrays own the argument text and argv points into them, so storage must outlive the
    // spawn.
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments) storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);

    // posix_spawn does not search PATH, so the program must be given as a full path; PATH only
    // serves the child's own lookups.
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char lang[] = "LANG=C.UTF-8";
    char* minimal[] = {path, lang, nullptr};
    // Test stand-ins (a fake systemctl) find their files through the environment.
    char** environment = hushgate::paths::testSeams ? environ : minimal;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads /dev/null, and its error output goes wherever its standard output goes.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = -1;
    const int code = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    CommandResult result;
    if (code != 0) {
        result.error = program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
        return result;
    }
    result.started = true;
    int status = 0;
    // Retries only when a signal interrupts the wait; exitCode is set only for a normal exit, not
    // when a signal kills the child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

QString firstExecutable(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0) return candidate;
    }
    return {};
}

void postReload(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // A path that fills sun_path leaves no room for the terminating zero, so nothing is sent.
    if (path.size() >= qsizetype(sizeof address.sun_path)) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Nonblocking, so a full or absent receiver never stalls the helper; send errors are not
    // reported.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    const char* name = hushgate::paths::reloadNotification;
    ::sendto(fd, name, std::strlen(name), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}
