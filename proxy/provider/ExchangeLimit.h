#pragma once
// The ceiling on upstream exchanges pending at once, shared by every front end (UDP and TCP). Each
// exchange holds a ticket for its whole life, so its socket is counted from open to close.
#include <atomic>
#include <cstddef>
#include <memory>

namespace hushgate::proxy {

class ExchangeLimit : public std::enable_shared_from_this<ExchangeLimit> {
    struct Token {};

public:
    // One place under the ceiling, given back when the ticket is destroyed or released.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept {
            release();
            limit_ = std::move(other.limit_);
            return *this;
        }
        ~Ticket() { release(); }
        explicit operator bool() const { return limit_ != nullptr; }
        void release() {
            if (limit_) limit_->pending_.fetch_sub(1, std::memory_order_relaxed);
            limit_.reset();
        }

    private:
        friend class ExchangeLimit;
        explicit Ticket(std::shared_ptr<ExchangeLimit> limit) : limit_(std::move(limit)) {}
        std::shared_ptr<ExchangeLimit> limit_;
    };

    static std::shared_ptr<ExchangeLimit> create(std::size_t maximum) {
        return std::make_shared<ExchangeLimit>(Token{}, maximum);
    }
    ExchangeLimit(Token, std::size_t maximum) : maximum_(maximum) {}

    // An empty ticket when `maximum` exchanges are pending already.
    Ticket tryAcquire() {
        if (pending_.fetch_add(1, std::memory_order_relaxed) >= maximum_) {
            pending_.fetch_sub(1, std::memory_order_relaxed);
            return {};
        }
        return Ticket(shared_from_this());
    }
    std::size_t pending() const { return pending_.load(std::memory_order_relaxed); }
    std::size_t maximum() const { return maximum_; }

private:
    const std::size_t maximum_;
    std::atomic<std::size_t> pending_{0};
};

}  // namespace hushgate::proxy
