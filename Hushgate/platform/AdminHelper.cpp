/*
 * Runs one administrator request by spawning the elevation program with the helper path as its
 * only argument. The request bytes go to the child's standard input, and its error output comes
 * back through a pipe. The path functions pick each external tool, and testSeam may substitute an
 * environment value. requestText builds the line-per-field body that run feeds in. run reads
 * elevationProgram and helperPath on every call, lets one caller in at a time through a
 * process-wide mutex, and blocks until the child is reaped, so it belongs off the main thread.
 */
#include "AdminHelper.h"

#include <QFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <hushgate/HushgatePaths.h>

extern char** environ;

namespace {

// Only a development or test build reads the environment's stand-ins; an installed one never does, so
// nothing the person being protected sets chooses what runs as root.
QString seam(const char* variable, const QString& installed) {
    // testSeam's value is taken as a file name and decoded with QFile::decodeName; a null result
    // keeps the installed path.
    if (const char* value = hushgate::paths::testSeam(variable)) return QFile::decodeName(value);
    return installed;
}

// strerror's text is in the locale's encoding, hence fromLocal8Bit.
QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // Loops because write may accept fewer bytes than asked; EINTR retries, while an error or
        // a zero-byte write reports failure, so the loop cannot spin forever.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The request in a sealed in-memory file, read from its start; -1 with errno on failure.
int requestFile(const QByteArray& request) {
    // MFD_CLOEXEC keeps this descriptor out of the child except where run's dup2 places it on
    // standard input; MFD_ALLOW_SEALING is what permits the seals below.
    const int fd = ::memfd_create("hushgate-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // The seals freeze size and content and forbid further sealing, so the helper reads exactly
    // these bytes; the seek rewinds to offset 0 because the write left the shared offset at the
    // end, where the child would read nothing.
    if (!writeAll(fd, request) ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        // errno is saved before close, which may overwrite it, so the caller's errnoText names the
        // step that failed.
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

}  // namespace

QString AdminHelper::elevationProgram() {
    return seam("HUSHGATE_ELEVATE", QStringLiteral("/usr/bin/pkexec"));
}

QString AdminHelper::helperPath() {
    return seam("HUSHGATE_ADMIN_HELPER", QString::fromUtf8(hushgate::paths::adminHelper));
}

QString AdminHelper::systemctlProgram() {
    // /bin/systemctl is chosen whenever /usr/bin/systemctl does not exist; the seam overrides
    // either.
    const QString installed = QFile::exists(QStringLiteral("/usr/bin/systemctl"))
                                  ? QStringLiteral("/usr/bin/systemctl")
                                  : QStringLiteral("/bin/systemctl");
    return seam("HUSHGATE_SYSTEMCTL", installed);
}

QString AdminHelper::hostsFilePath() {
    return seam("HUSHGATE_HOSTS_FILE", QStringLiteral("/etc/hosts"));
}

QByteArray AdminHelper::requestText(const QString& operation, const QStringList& arguments) {
    // Nothing is escaped: for "hosts" with {"a.test", "b.test"} the text is
    // "hosts\na.test\nb.test\n", and a line feed inside an argument would read as a line boundary.
    QByteArray text = operation.toUtf8() + '\n';
    for (const QString& argument : arguments) text += argument.toUtf8() + '\n';
    return text;
}

AdminHelperResult AdminHelper::run(const QByteArray& request) {
    // One request at a time: the second waits for the first, whose approval polkit then keeps
    // (auth_admin_keep), so requests of one launch ask for the password once.
    static std::mutex oneAtATime;
    // The lock is held for the whole child run, including the time the password dialog stays open.
    const std::lock_guard lock(oneAtATime);
    AdminHelperResult result;
    const QByteArray program = QFile::encodeName(elevationProgram());
    const QByteArray helper = QFile::encodeName(helperPath());
    // pkexec answers 127 both for a missing program and a refused one: tell the missing tools apart here.
    if (::access(program.constData(), X_OK) != 0) {
        result.launchError = QFile::decodeName(program) + QStringLiteral(" is missing: ") + errnoText(errno);
        return result;
    }
    // Only existence is checked for the helper, since the elevation program, not this process,
    // executes it.
    if (::access(helper.constData(), F_OK) != 0) {
        result.launchError = QStringLiteral("the administrator helper ") + QFile::decodeName(helper) +
                             QStringLiteral(" is missing: ") + errnoText(errno);
        return result;
    }

    // The request is written and sealed before spawning, so the child gets the whole body or no
    // child runs.
    const int input = requestFile(request);
    if (input < 0) {
        result.launchError = QStringLiteral("cannot hold the request: ") + errnoText(errno);
        return result;
    }
    // O_CLOEXEC on both ends keeps the parent's copies out of the child; only the dup2 onto
    // standard error crosses over.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.launchError = QStringLiteral("cannot make a pipe: ") + errnoText(errno);
        ::close(input);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    // Standard output is discarded rather than captured; only standard error is read back.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(helper.constData()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence errnoText(code) below;
    // the environment is passed on unchanged.
    const int code = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    // The parent then drops its request descriptor and the pipe's write end; while it still held a
    // writer, the read loop below would never see end-of-file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(errorPipe[1]);
    if (code != 0) {
        ::close(errorPipe[0]);
        result.launchError = QFile::decodeName(program) + QStringLiteral(": ") + errnoText(code);
        return result;
    }
    result.launched = true;
    char buffer[4096];
    // Error output is drained to end-of-file before waitpid, so a child writing more than the pipe
    // holds is not left waiting for a reader.
    for (;;) {
        const ssize_t n = ::read(errorPipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.standardError.append(buffer, n);
    }
    ::close(errorPipe[0]);
    int status = 0;
    // waitpid is retried on EINTR; the empty body is intended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps exitCode at -1, which hostsInstallOutcome then reads as a
    // write failure with the collected error text.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}
