#pragma once
// System-wide, data-free notifications by name over a Unix datagram socket: a post is one datagram
// whose payload is the notification's name.
#include <sys/types.h>
#include <asio/io_context.hpp>
#include <asio/local/datagram_protocol.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformServices.h"

namespace hushgate::proxy {

class UnixNotifyCenter final : public NotifyCenter {
public:
    // Creates the parent folder when missing, replaces a stale socket file, binds with mode 0666.
    // Gives nothing and a one-line `error` when the path is taken or cannot be bound.
    static std::unique_ptr<UnixNotifyCenter> create(asio::io_context& io, const std::string& path,
                                                    std::string& error);
    ~UnixNotifyCenter() override;

    // Starts reading posts; until an observer is added they are read and dropped.
    void start();
    // Stops reading and removes the socket file (only if it is still ours).
    void close();

    void addObserver(void* observer, NotifyCallback callback, std::string_view name) override;
    void removeEveryObserver(void* observer) override;

private:
    struct Registration {
        void* observer;
        NotifyCallback callback;
        std::string name;
    };

    UnixNotifyCenter(asio::io_context& io, int fd, std::string path, dev_t device, ino_t inode);
    void waitForPost();
    void deliver(std::string_view name);

    // Released on close, so the center may outlive the io_context.
    std::optional<asio::local::datagram_protocol::socket> socket_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
    std::array<char, 512> buffer_{};
    // Held while a callback runs, so that an observer is never called after its removal returns.
    std::recursive_mutex mutex_;
    std::vector<Registration> registrations_;
    bool closed_ = false;
};

// Posts `name` to the center bound at `socketPath`; false when it could not be sent.
bool postUnixNotification(const std::string& socketPath, std::string_view name);

}  // namespace hushgate::proxy
