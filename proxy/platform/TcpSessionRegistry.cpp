/*
 * Tracks open TCP sessions as weak references keyed by address under one mutex, and keeps a
 * lock-free count of the bytes in answers still queued. At the ceiling, admit evicts the session
 * with the smallest nonzero idleSince. The evicted session is closed only after the lock is
 * released, by posting to that session's strand.
 */
#include "TcpSessionRegistry.h"

#include "TcpSession.h"

namespace hushgate::proxy {

bool TcpSessionRegistry::admit(const std::shared_ptr<TcpSession>& session) {
    std::shared_ptr<TcpSession> evicted;
    {
        const std::lock_guard lock(mutex_);
        if (sessions_.size() >= maximum_) {
            // A scan of at most the ceiling, only while at the ceiling.
            auto oldest = sessions_.end();
            TcpSession::Clock::rep oldestSince = 0;
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                const auto candidate = it->second.lock();
                // Expired entries are skipped; their destructor's remove erases them.
                if (!candidate) continue;
                const auto since = candidate->idleSince();
                if (since != 0 && (oldest == sessions_.end() || since < oldestSince)) {
                    oldest = it;
                    oldestSince = since;
                }
            }
            if (oldest == sessions_.end()) return false;
            evicted = oldest->second.lock();
            // Erasing here keeps the map at the ceiling, so the evicted session's own later remove
            // finds nothing.
            sessions_.erase(oldest);
        }
        sessions_.emplace(session.get(), session);
    }
    if (evicted) evicted->closeSoon();
    return true;
}

void TcpSessionRegistry::remove(const TcpSession* session) {
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

bool TcpSessionRegistry::reserveAnswer(std::size_t bytes, bool othersWaiting) {
    // Adding first and undoing on refusal keeps the count lock-free, but a racing reservation may
    // briefly see the excess.
    const std::size_t before = queuedBytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (othersWaiting && before + bytes > maxQueuedBytes_) {
        queuedBytes_.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    return true;
}

std::size_t TcpSessionRegistry::size() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace hushgate::proxy
