/*
 * Reads and rewrites the files this root helper edits, so that a reader sees either the old text
 * or the new one whole. `readListFile` and `rewriteHostsFile` read through descriptors with a size
 * limit. `writeListFile` and `rewriteHostsFile` write a uniquely named file in the target's
 * folder, sync it and rename it over the target. When the target is a mount root, which cannot be
 * renamed over, `rewriteHostsFile` overwrites it in place instead, reserving space first.
 * Termination signals are blocked around each replacement.
 */
#include "SystemFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A hosts file larger than this is not a hosts file a person keeps.
constexpr qint64 hostsSizeLimit = qint64(512) * 1024 * 1024;

// Joins a label with the system message for an error code, as in "path: No such file or
// directory".
QString errnoText(const QString& what, int code) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

// Owns one file descriptor and closes it when it goes out of scope; `release()` hands the
// descriptor over so the caller can close it itself and check the result.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Termination signals wait while a file is being replaced, so it is never left half done.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
        // The previous mask is saved, so the destructor restores exactly what was blocked before
        // rather than unblocking everything.
        sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_{};
};

// With a negative offset it writes at the file position; otherwise it uses `pwrite` at `offset +
// done`, so a retry after a short write continues where the last write stopped.
bool writeAll(int fd, const QByteArray& bytes, off_t offset = -1) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            offset < 0 ? ::write(fd, bytes.constData() + done, size_t(bytes.size() - done))
                       : ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        // An interrupted call is retried, not counted as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero-byte write would loop forever, so it is reported as EIO to give callers an
            // errno to show.
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Reads to end of file and returns `nullopt` with errno set on a read error, or with EFBIG once
// the bytes held go past `limit`.
std::optional<QByteArray> readAll(int fd, qint64 limit) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, n);
        // The check runs after each append, so up to one buffer (64 KiB) beyond the limit can be
        // held before the read is refused.
        if (bytes.size() > limit) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

// Twelve hex characters from six random bytes. If `getrandom` fails, the process id fills the
// first bytes, and `createBeside`'s O_EXCL retries resolve any clash.
QByteArray randomSuffix() {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        const auto pid = static_cast<unsigned>(getpid());
        std::memcpy(random, &pid, sizeof pid);
    }
    return QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
}

// A new file in the folder with a name nobody else uses; O_EXCL never follows a planted link.
int createBeside(int dirFd, const QByteArray& base, QByteArray* name) {
    // Sixteen attempts. Only EEXIST leads to a retry; any other open error returns at once with
    // errno intact.
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = '.' + base + ".hushgate-" + randomSuffix();
        const int fd =
            ::openat(dirFd, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes bytes to a new file in dirFd, gives it owner and mode, syncs it and renames it over base.
// On failure the new file is gone and base untouched; *renameErrno tells a rename refusal apart.
std::optional<QString> replaceBeside(int dirFd, const QByteArray& base, const QByteArray& bytes, uid_t uid,
                                     gid_t gid, mode_t mode, const QString& shownPath,
                                     int* renameErrno = nullptr) {
    QByteArray tempName;
    Descriptor fd(createBeside(dirFd, base, &tempName));
    if (!fd.valid()) return errnoText(shownPath + QStringLiteral(" (new file beside it)"), errno);
    // Saves errno before `unlinkat`, so the message shows the failure that happened and not the
    // cleanup's result.
    const auto failed = [&](const QString& what) {
        const int code = errno;
        ::unlinkat(dirFd, tempName.constData(), 0);
        return errnoText(what, code);
    };
    if (!writeAll(fd.get(), bytes)) return failed(shownPath);
    // A failed `fchown` only aborts the write when running as root; an unprivileged run keeps the
    // new file owned by its creator.
    if (::fchown(fd.get(), uid, gid) != 0 && geteuid() == 0) return failed(shownPath);
    if (::fchmod(fd.get(), mode) != 0) return failed(shownPath);
    if (::fsync(fd.get()) != 0) return failed(shownPath);
    // The descriptor is released first so the destructor does not close it a second time; a
    // failing close can report a delayed write error.
    if (::close(fd.release()) != 0) return failed(shownPath);
    if (::renameat(dirFd, tempName.constData(), dirFd, base.constData()) != 0) {
        // The rename's errno is stored before `failed` runs `unlinkat`, which may change errno.
        if (renameErrno) *renameErrno = errno;
        return failed(shownPath);
    }
    ::fsync(dirFd);  // the rename itself on disk
    return std::nullopt;
}

// True when the file is the root of a mount: a bind-mounted file cannot be renamed over.
bool isMountPoint(int dirFd, const QByteArray& base, const struct stat& file) {
    // Uses the mount-root attribute when the kernel reports that it knows it. Otherwise it
    // compares devices: a file on a different device from its folder is taken to be mounted there.
    struct statx info {};
    if (::statx(dirFd, base.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    struct stat folder {};
    return ::fstat(dirFd, &folder) == 0 && folder.st_dev != file.st_dev;
}

// Rewrites a mount point in place: the new size is reserved before the first byte changes, so a full
// disk stops the write while the old text is still whole.
std::optional<QString> rewriteInPlace(int dirFd, const QByteArray& base, const QByteArray& old,
                                      const QByteArray& bytes, const QString& shownPath) {
    // Opened without O_TRUNC, so the old bytes stay on disk until they are overwritten.
    Descriptor fd(::openat(dirFd, base.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return errnoText(shownPath, errno);
    if (bytes.size() > old.size()) {
        // `posix_fallocate` returns its error code instead of setting errno, so that code is what
        // is reported.
        const int code = ::posix_fallocate(fd.get(), 0, bytes.size());
        if (code != 0) {
            // An emulated reservation may have grown the file with zeros before it failed.
            const bool restored = ::ftruncate(fd.get(), old.size()) == 0;
            return errnoText(shownPath, code) +
                   (restored ? QString() : QStringLiteral(" (size not restored)"));
        }
    }
    // New bytes are written from offset 0 and the file is then cut to their length; for example,
    // 900 new bytes over 1000 old ones leave no stale 100-byte tail.
    if (!writeAll(fd.get(), bytes, 0) || ::ftruncate(fd.get(), bytes.size()) != 0) {
        const int code = errno;
        // After a failure the old bytes are written back and the old length restored. It is synced
        // only if both steps succeed, and the first error is reported either way.
        if (writeAll(fd.get(), old, 0) && ::ftruncate(fd.get(), old.size()) == 0) ::fsync(fd.get());
        return errnoText(shownPath, code);
    }
    if (::fsync(fd.get()) != 0) return errnoText(shownPath, errno);
    return std::nullopt;
}

}  // namespace

// A missing file counts as an empty list rather than an error. `error` must be non-null, because
// it is written on every other failure.
std::optional<QByteArray> readListFile(const QString& path, QString* error) {
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return QByteArray();
        *error = errnoText(path, errno);
        return std::nullopt;
    }
    std::optional<QByteArray> bytes = readAll(fd.get(), hostsSizeLimit);
    if (!bytes) *error = errnoText(path, errno);
    return bytes;
}

std::optional<QString> writeListFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // Only the last folder is created; a missing grandparent makes `mkdir` fail with ENOENT, which
    // is reported.
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return errnoText(info.absolutePath(), errno);
    Descriptor dirFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) return errnoText(info.absolutePath(), errno);
    const SignalsHeld held;
    // Owner root:root and mode 0644 are fixed, whatever the old file had.
    return replaceBeside(dirFd.get(), QFile::encodeName(info.fileName()), bytes, 0, 0, 0644, path);
}

HostsRewrite rewriteHostsFile(const QString& path,
                              const std::function<QByteArray(const QByteArray&)>& newText) {
    char real[PATH_MAX];
    // Resolving the path first means a symbolic link such as /etc/hosts is left as it is, and the
    // file it points to is replaced.
    if (!::realpath(QFile::encodeName(path).constData(), real)) return {errnoText(path, errno)};
    const QFileInfo info(QFile::decodeName(real));
    const QString shown = info.absoluteFilePath();
    Descriptor dirFd(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) return {errnoText(info.absolutePath(), errno)};
    const QByteArray base = QFile::encodeName(info.fileName());

    // O_NOFOLLOW rejects a link placed at the resolved name after `realpath` ran.
    Descriptor fd(::openat(dirFd.get(), base.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return {errnoText(shown, errno)};
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return {errnoText(shown, errno)};
    if (!S_ISREG(file.st_mode)) return {shown + QStringLiteral(": not a regular file")};
    const std::optional<QByteArray> old = readAll(fd.get(), hostsSizeLimit);
    if (!old) return {errnoText(shown, errno)};

    const QByteArray bytes = newText(*old);
    // Identical text writes nothing and reports no change, so the caller can skip flushing
    // resolver caches.
    if (bytes == *old) return {std::nullopt, false};
    // Signals stay blocked from here until return, covering both the in-place path and the rename
    // path.
    const SignalsHeld held;
    if (isMountPoint(dirFd.get(), base, file)) {
        return {rewriteInPlace(dirFd.get(), base, *old, bytes, shown), true};
    }
    int renameErrno = 0;
    std::optional<QString> error = replaceBeside(dirFd.get(), base, bytes, file.st_uid, file.st_gid,
                                                 file.st_mode & 07777, shown, &renameErrno);
    // EBUSY or EXDEV from the rename means the file was a mount root after all, so the in-place
    // rewrite is tried with the same old and new text.
    if (error && (renameErrno == EBUSY || renameErrno == EXDEV)) {  // a mount point statx did not tell
        error = rewriteInPlace(dirFd.get(), base, *old, bytes, shown);
    }
    return {error, !error};
}
