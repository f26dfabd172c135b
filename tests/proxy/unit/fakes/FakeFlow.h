#pragma once
// A flow driven by the test: open and read complete only when the test says so; writes and closes are
// recorded. Safe to write to from several threads.
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "Flow.h"

namespace hushgate::proxy::testing {

struct WrittenDatagram {
    std::vector<std::uint8_t> datagram;
    Endpoint endpoint;
    friend bool operator==(const WrittenDatagram&, const WrittenDatagram&) = default;
};

// A distinct endpoint per tag, standing for the server a client addressed.
inline Endpoint endpoint(std::uint8_t tag) {
    Endpoint e;
    e.bytes[0] = tag;
    e.size = 1;
    return e;
}

class FakeFlow : public Flow {
    // Runs f under the lock; the getters below read through it.
    template <class F>
    auto locked(F&& f) const -> decltype(f()) {
        const std::lock_guard lock(mutex_);
        return f();
    }

public:
    explicit FakeFlow(FlowProtocol protocol = FlowProtocol::udp) : protocol_(protocol) {}

    FlowProtocol protocol() const override { return protocol_; }

    void open(std::function<void(std::optional<std::error_code>)> completion) override {
        const std::lock_guard lock(mutex_);
        ++openCalls_;
        openCompletion_ = std::move(completion);
    }

    void readDatagrams(std::function<void(const DatagramBatch&)> completion) override {
        const std::lock_guard lock(mutex_);
        ++readCalls_;
        readCompletion_ = std::move(completion);
    }

    void writeDatagram(ByteView datagram, const Endpoint& to) override {
        const std::lock_guard lock(mutex_);
        writes_.push_back({{datagram.begin(), datagram.end()}, to});
    }

    void closeRead(std::optional<std::error_code> error) override {
        const std::lock_guard lock(mutex_);
        closedRead_ = error;
    }

    void closeWrite(std::optional<std::error_code> error) override {
        const std::lock_guard lock(mutex_);
        closedWrite_ = error;
    }

    // --- Driven by the test. Completions are released before they run, as a platform flow does.
    void completeOpen(std::optional<std::error_code> error = std::nullopt) {
        auto completion = take(openCompletion_);
        if (completion) completion(error);
    }

    void completeRead(const DatagramBatch& batch) {
        auto completion = take(readCompletion_);
        if (completion) completion(batch);
    }

    // One batch of datagrams with their endpoints, and no error.
    void completeRead(const std::vector<std::vector<std::uint8_t>>& datagrams,
                      const std::vector<Endpoint>& endpoints) {
        std::vector<ByteView> views(datagrams.begin(), datagrams.end());
        completeRead(
            DatagramBatch{std::span<const ByteView>(views), std::span<const Endpoint>(endpoints), {}});
    }

    int openCalls() const {
        return locked([&] { return openCalls_; });
    }
    int readCalls() const {
        return locked([&] { return readCalls_; });
    }
    bool readPending() const {
        return locked([&] { return static_cast<bool>(readCompletion_); });
    }
    std::vector<WrittenDatagram> writes() const {
        return locked([&] { return writes_; });
    }
    // Absent while open in that direction; otherwise the error it was closed with, which may be nil.
    using CloseRecord = std::optional<std::optional<std::error_code>>;
    static CloseRecord closedWith(std::optional<std::error_code> error) {
        return CloseRecord(std::in_place, error);
    }
    CloseRecord closedRead() const {
        return locked([&] { return closedRead_; });
    }
    CloseRecord closedWrite() const {
        return locked([&] { return closedWrite_; });
    }

private:
    template <class T>
    T take(T& slot) {
        const std::lock_guard lock(mutex_);
        return std::exchange(slot, nullptr);
    }

    const FlowProtocol protocol_;
    mutable std::mutex mutex_;
    int openCalls_ = 0;
    int readCalls_ = 0;
    std::function<void(std::optional<std::error_code>)> openCompletion_;
    std::function<void(const DatagramBatch&)> readCompletion_;
    std::vector<WrittenDatagram> writes_;
    CloseRecord closedRead_;
    CloseRecord closedWrite_;
};

}  // namespace hushgate::proxy::testing
