#pragma once
// Every open DNS-over-TCP session, under one ceiling for all listeners. At the ceiling a new
// connection takes the place of the session that has waited longest for its next query.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hushgate::proxy {

class TcpSession;

class TcpSessionRegistry {
public:
    explicit TcpSessionRegistry(std::size_t maximum) : maximum_(maximum) {}

    // Counts `session` in. At the ceiling, first closes the session idle the longest; when no session
    // is idle (each waits for an upstream answer) it gives false, and the caller closes the new one.
    bool admit(const std::shared_ptr<TcpSession>& session);
    void remove(const TcpSession* session);
    std::size_t size() const;

private:
    const std::size_t maximum_;
    mutable std::mutex mutex_;
    std::unordered_map<const TcpSession*, std::weak_ptr<TcpSession>> sessions_;
};

}  // namespace hushgate::proxy
