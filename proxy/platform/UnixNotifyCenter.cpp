/*
 * Implements named notifications over a Unix datagram socket, plus a one-shot function to post to
 * it. create checks the path, makes its folder, removes a stale socket file only when nothing
 * answers on it, then binds and records the file's device and inode. Once started, waitForPost
 * drains queued datagrams, keeps each observed name once, delivers them under the recursive mutex
 * and re-arms. close, which the destructor also runs, closes the socket and unlinks the file only
 * if it is still the inode it bound.
 */
#include "UnixNotifyCenter.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hushgate::proxy {

namespace {

// Rejects an empty path and any path that would fill sun_path, so the zeroed struct always keeps a
// terminating NUL; with Linux's 108-byte sun_path, 107 bytes is the longest accepted.
bool makeAddress(const std::string& path, sockaddr_un& address) {
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// True when a process is bound at `address`.
bool someoneListens(const sockaddr_un& address) {
    // A datagram connect to a path succeeds only while a socket is bound there; a file left by a
    // dead process refuses the connection, and any failure counts as nobody listening.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return live;
}

}  // namespace

std::unique_ptr<UnixNotifyCenter> UnixNotifyCenter::create(asio::io_context& io, const std::string& path,
                                                           std::string& error) {
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        error = "invalid notify socket path '" + path + "'";
        return nullptr;
    }

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            error = "cannot create folder " + parent.string() + ": " + ec.message();
            return nullptr;
        }
    }

    struct stat existing {};
    // lstat does not follow a symbolic link, so a link at the path is refused as not a socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = "notify socket path " + path + " exists and is not a socket";
            return nullptr;
        }
        if (someoneListens(address)) {
            error = "notify socket " + path + " is in use by another process";
            return nullptr;
        }
        ::unlink(path.c_str());  // left behind by a process that did not exit cleanly
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "cannot create notify socket: " + errnoText(errno);
        return nullptr;
    }
    struct stat bound {};
    // The three steps share one message. Mode 0666 lets processes of any user post, and the lstat
    // records the identity of the file just bound, for close to check.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &bound) != 0) {
        error = "cannot bind notify socket " + path + ": " + errnoText(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UnixNotifyCenter>(new UnixNotifyCenter(io, fd, path, bound.st_dev, bound.st_ino));
}

UnixNotifyCenter::UnixNotifyCenter(asio::io_context& io, int fd, std::string path, dev_t device, ino_t inode)
    : socket_(std::in_place, io, asio::local::datagram_protocol(), fd),
      path_(std::move(path)),
      device_(device),
      inode_(inode) {}

UnixNotifyCenter::~UnixNotifyCenter() {
    close();
}

void UnixNotifyCenter::start() {
    waitForPost();
}

void UnixNotifyCenter::close() {
    std::lock_guard lock(mutex_);
    // closed_ makes close run once, so the destructor after an explicit close does nothing more.
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
    struct stat now {};
    // Unlinks only when device and inode still match the bound file, so a socket that another
    // center later created at the same path is left alone.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
        ::unlink(path_.c_str());
}

void UnixNotifyCenter::waitForPost() {
    // Captures plain this; the handler checks closed_ under the lock, and a cancelled wait arrives
    // with an error.
    socket_->async_wait(asio::socket_base::wait_read, [this](std::error_code ec) {
        std::lock_guard lock(mutex_);
        if (ec || closed_) return;
        // Posts carry no data, so a burst means what one post means: drain what is queued, then
        // deliver each name once. Bounded, so that a steady flood still gets its deliveries.
        std::vector<std::string> names;
        for (int i = 0; i < 4096; ++i) {
            // MSG_TRUNC makes recv return the datagram's full length, so a post longer than the
            // 512-byte buffer is detected and skipped instead of being matched by its prefix.
            const ssize_t n = ::recv(socket_->native_handle(), buffer_.data(), buffer_.size(), MSG_TRUNC);
            if (n < 0) break;  // drained
            if (static_cast<std::size_t>(n) > buffer_.size()) continue;
            const std::string_view name(buffer_.data(), static_cast<std::size_t>(n));
            // Only observed names are kept, so junk posts cannot grow the batch.
            const bool observed = std::any_of(registrations_.begin(), registrations_.end(),
                                              [&](const Registration& r) { return r.name == name; });
            // Duplicates are dropped by a linear search, so names never holds more entries than
            // there are distinct registered names.
            if (observed && std::find(names.begin(), names.end(), name) == names.end())
                names.emplace_back(name);
        }
        // mutex_ is still held during delivery; it is recursive, so a callback on this thread may
        // add or remove observers.
        for (const std::string& name : names) deliver(name);
        waitForPost();
    });
}

void UnixNotifyCenter::deliver(std::string_view name) {
    // Index loop: a callback may add or remove registrations.
    for (std::size_t i = 0; i < registrations_.size(); ++i) {
        // Copied, so a callback that erases or appends registrations cannot invalidate the entry
        // being called.
        const Registration registration = registrations_[i];
        if (registration.name == name)
            registration.callback(this, registration.observer, name, nullptr, nullptr);
    }
}

void UnixNotifyCenter::addObserver(void* observer, NotifyCallback callback, std::string_view name) {
    std::lock_guard lock(mutex_);
    // Duplicates are kept: an observer added twice for one name is called twice per post.
    registrations_.push_back({observer, callback, std::string(name)});
}

void UnixNotifyCenter::removeEveryObserver(void* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [observer](const Registration& r) { return r.observer == observer; });
}

bool postUnixNotification(const std::string& socketPath, std::string_view name) {
    sockaddr_un address{};
    if (!makeAddress(socketPath, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const ssize_t sent = ::sendto(fd, name.data(), name.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    // A datagram is sent whole or not at all, so a match means the full name went out; nothing
    // shows whether a center read it.
    return sent == static_cast<ssize_t>(name.size());
}

}  // namespace hushgate::proxy
