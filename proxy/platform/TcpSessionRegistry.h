#pragma once
// Every open DNS-over-TCP session, under one ceiling for all listeners. At the ceiling a new
// connection takes the place of the session that has waited longest for its next query. The answers
// queued for clients that have not taken them share one byte budget as well.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace hushgate::proxy {

class TcpSession;

class TcpSessionRegistry {
public:
    explicit TcpSessionRegistry(std::size_t maximum, std::size_t maxQueuedBytes = defaultMaxQueuedBytes)
        : maximum_(maximum), maxQueuedBytes_(maxQueuedBytes) {}

    static constexpr std::size_t defaultMaxQueuedBytes = std::size_t{32} << 20;

    // Counts `session` in. At the ceiling, first closes the session idle the longest; when no session
    // is idle (each waits for an upstream answer) it gives false, and the caller closes the new one.
    bool admit(const std::shared_ptr<TcpSession>& session);
    void remove(const TcpSession* session);
    std::size_t size() const;

    // Counts `bytes` of a new answer in. Over the budget it gives false and counts nothing, unless the
    // session has no other answer waiting: one answer per session may always go out, so a client that
    // reads is never refused for what others leave unread.
    bool reserveAnswer(std::size_t bytes, bool othersWaiting);
    void releaseAnswers(std::size_t bytes) { queuedBytes_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t queuedBytes() const { return queuedBytes_.load(std::memory_order_relaxed); }

private:
    const std::size_t maximum_;
    const std::size_t maxQueuedBytes_;
    std::atomic<std::size_t> queuedBytes_{0};
    mutable std::mutex mutex_;
    std::unordered_map<const TcpSession*, std::weak_ptr<TcpSession>> sessions_;
};

}  // namespace hushgate::proxy
