#pragma once
// Hands out FakeUpstreamConnections and keeps them, in order of creation, for the test to drive.
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "FakeUpstreamConnection.h"

namespace hushgate::proxy::testing {

class FakeUpstreamConnector : public UpstreamConnector {
public:
    // An exchange still waiting keeps itself alive through its connection's handlers; cancelling every
    // connection here releases them, as the platform does when it shuts down.
    ~FakeUpstreamConnector() override {
        for (const auto& connection : connections_) connection->cancel();
    }

    std::shared_ptr<UpstreamConnection> makeConnection(const std::string& host, std::uint16_t port) override {
        const std::lock_guard lock(mutex_);
        if (outOfMemory_) throw std::bad_alloc();
        if (refuse_) return nullptr;
        auto connection = std::make_shared<FakeUpstreamConnection>(host, port);
        connections_.push_back(connection);
        return connection;
    }

    // Makes makeConnection give nothing, as when no socket can be opened.
    void refuseConnections(bool refuse = true) {
        const std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }
    // Makes makeConnection throw, as an allocation on the forward path does when memory runs out.
    void runOutOfMemory(bool out = true) {
        const std::lock_guard lock(mutex_);
        outOfMemory_ = out;
    }
    std::vector<std::shared_ptr<FakeUpstreamConnection>> connections() const {
        const std::lock_guard lock(mutex_);
        return connections_;
    }
    std::shared_ptr<FakeUpstreamConnection> connection(std::size_t index) const {
        return connections().at(index);
    }
    std::size_t count() const { return connections().size(); }

private:
    mutable std::mutex mutex_;
    bool refuse_ = false;
    bool outOfMemory_ = false;
    std::vector<std::shared_ptr<FakeUpstreamConnection>> connections_;
};

}  // namespace hushgate::proxy::testing
