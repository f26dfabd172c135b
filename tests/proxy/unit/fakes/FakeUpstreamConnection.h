/*
 * Records what the code under test sends, and holds the state handler plus the latest send and
 * receive completions until the test fires them. setState calls the state handler and can repeat.
 * completeSend and deliver each take their completion, so each runs at most once per request.
 * cancel() marks the connection and releases every handler, after which the test's triggers call
 * nothing.
 */
#pragma once
// An upstream connection whose state changes, send completion and answer are delivered by the test.
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "UpstreamConnection.h"

namespace hushgate::proxy::testing {

class FakeUpstreamConnection : public UpstreamConnection {
    // Runs f under the lock; the getters below read through it.
    template <class F>
    auto locked(F&& f) const -> decltype(f()) {
        const std::lock_guard lock(mutex_);
        return f();
    }

public:
    // Host and port are only stored, so tests can check where a connection was made.
    FakeUpstreamConnection(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}

    void setStateUpdateHandler(StateHandler handler) override {
        const std::lock_guard lock(mutex_);
        stateHandler_ = std::move(handler);
    }
    // Only marks the connection started; state changes come solely from setState.
    void start() override {
        const std::lock_guard lock(mutex_);
        started_ = true;
    }
    // Each send is appended to sent(). A second send before completeSend replaces the first
    // completion, so only the latest one runs.
    void send(ByteView content, SendCompletion completion) override {
        const std::lock_guard lock(mutex_);
        sent_.emplace_back(content.begin(), content.end());
        sendCompletion_ = std::move(completion);
    }
    void receiveMessage(ReceiveCompletion completion) override {
        const std::lock_guard lock(mutex_);
        ++receiveCalls_;
        receiveCompletion_ = std::move(completion);
    }
    void cancel() override {
        StateHandler state;
        SendCompletion send;
        ReceiveCompletion receive;
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
            state = std::exchange(stateHandler_, nullptr);
            send = std::exchange(sendCompletion_, nullptr);
            receive = std::exchange(receiveCompletion_, nullptr);
        }
        // Released here, outside the lock; a handler that called cancel() holds its own copy.
    }

    // --- Driven by the test. Each handler is copied or taken before it runs, so cancel() inside it is safe.
    void setState(ConnectionState state, std::optional<std::error_code> error = std::nullopt) {
        StateHandler handler;
        {
            const std::lock_guard lock(mutex_);
            // Copied rather than taken, so the same handler sees every later state too.
            handler = stateHandler_;
        }
        if (handler) handler(state, error);
    }
    void completeSend(std::optional<std::error_code> error = std::nullopt) {
        SendCompletion completion;
        {
            const std::lock_guard lock(mutex_);
            completion = std::exchange(sendCompletion_, nullptr);
        }
        if (completion) completion(error);
    }
    void deliver(std::optional<std::vector<std::uint8_t>> content,
                 std::optional<std::error_code> error = std::nullopt) {
        ReceiveCompletion completion;
        {
            const std::lock_guard lock(mutex_);
            completion = std::exchange(receiveCompletion_, nullptr);
        }
        // With no receive pending, the content is dropped. Without content, the completion gets
        // nullopt along with any error.
        if (!completion) return;
        if (content) {
            completion(ByteView(*content), error);
        } else {
            completion(std::nullopt, error);
        }
    }
    // The whole happy path: ready, sent, one answer.
    void answer(const std::vector<std::uint8_t>& content) {
        // Both states reach the handler before the send completes and the answer arrives. If send
        // was never called, completeSend does nothing.
        setState(ConnectionState::preparing);
        setState(ConnectionState::ready);
        completeSend();
        deliver(content);
    }

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    bool started() const {
        return locked([&] { return started_; });
    }
    bool cancelled() const {
        return locked([&] { return cancelled_; });
    }
    int receiveCalls() const {
        return locked([&] { return receiveCalls_; });
    }
    std::vector<std::vector<std::uint8_t>> sent() const {
        return locked([&] { return sent_; });
    }

private:
    const std::string host_;
    const std::uint16_t port_;
    mutable std::mutex mutex_;
    StateHandler stateHandler_;
    SendCompletion sendCompletion_;
    ReceiveCompletion receiveCompletion_;
    bool started_ = false;
    bool cancelled_ = false;
    int receiveCalls_ = 0;
    std::vector<std::vector<std::uint8_t>> sent_;
};

}  // namespace hushgate::proxy::testing
