/*
 * Reads a whole file, replaces a file by way of a temporary beside it, and posts the proxy's
 * reload datagram on a Unix socket. Each descriptor is held by Descriptor so every early return
 * closes it, and failures become one-line messages built from errno.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "hushgate/HushgatePaths.h"

namespace hushgate::update {

namespace {

// Owns one descriptor and closes it on destruction unless release() has handed it back; copying is
// deleted so no descriptor is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads errno, so it must run before any other call that could change it; fail below calls it
// before unlink for that reason.
std::string errorText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::uint64_t maxBytes) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    // Only regular files are read, so a folder, FIFO or device is refused like a missing file.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return std::nullopt;
    std::string text;
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() >= maxBytes) break;
            // When reading reaches the size fstat gave, the buffer grows in 64 KiB steps, never
            // past maxBytes; a file that shrank just meets end of file early and the final resize
            // drops the unused tail.
            text.resize(std::min<std::uint64_t>(maxBytes, text.size() + 65536));  // the file grew
        }
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

std::string writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    const auto slash = path.rfind('/');
    // The folder whose entry the rename changes: "list" gives ".", "/list" gives "/", "/a/list"
    // gives "/a".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string temporary = path + ".XXXXXX";
    // Same folder, so the rename stays within one file system; mkostemp replaces the XXXXXX and
    // creates the file readable by its owner only, which fchmod below widens to mode.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return errorText("cannot create a file beside the list");
    auto fail = [&](const char* what) {
        std::string why = errorText(what);
        ::unlink(temporary.c_str());
        return why;
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write the list");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the list's mode");
    // The data reaches disk before the rename, so after a crash the path names either the old file
    // or the complete new one.
    if (::fsync(fd.get()) != 0) return fail("cannot write the list to disk");
    if (::close(fd.release()) != 0) return fail("cannot write the list");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace the list");
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable; a folder that cannot be opened or synced does not fail the
    // write.
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

std::string postReload(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, which the memcpy below copies too.
    if (socketPath.size() >= sizeof address.sun_path) return "the notification socket's path is too long";
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return errorText("cannot open a socket");
    const std::string_view payload = paths::reloadNotification;
    if (::sendto(fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        if (errno == ENOENT || errno == ECONNREFUSED)
            return "the proxy is not running (nothing listens on " + socketPath + ")";
        return errorText("cannot post the reload notification");
    }
    return {};
}

}  // namespace hushgate::update
