#pragma once
// One batch of datagrams received on a listening UDP socket, presented to the provider as one flow:
// its single read delivers the batch, and a write sends to the client's address from that socket.
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "Flow.h"

namespace hushgate::proxy {

// The listening socket's descriptor, kept open while any flow can still write through it.
class UdpSocketHandle {
public:
    explicit UdpSocketHandle(int fd) : fd_(fd) {}
    ~UdpSocketHandle();
    UdpSocketHandle(const UdpSocketHandle&) = delete;
    UdpSocketHandle& operator=(const UdpSocketHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Replies written while a batch's read completes are gathered here and leave in one sendmmsg.
class ReplyCollector {
public:
    static constexpr std::size_t capacity = 32;
    static constexpr std::size_t maxReply = 4096 + 28;

    explicit ReplyCollector(const UdpSocketHandle& socket);
    // Routes writes for this socket made on this thread into the collector until `end`.
    void begin();
    void end();
    // True when taken; false for another socket or outside begin/end.
    static bool collect(const UdpSocketHandle& socket, ByteView datagram, const Endpoint& endpoint);

private:
    void add(ByteView datagram, const Endpoint& endpoint);
    void flush();

    const UdpSocketHandle& socket_;
    std::size_t count_ = 0;
    std::vector<std::uint8_t> storage_;
    std::array<sockaddr_storage, capacity> addresses_{};
    std::array<iovec, capacity> iov_{};
    std::array<mmsghdr, capacity> messages_{};
};

class UdpBatchFlow final : public Flow {
public:
    explicit UdpBatchFlow(std::shared_ptr<const UdpSocketHandle> socket);

    // Hands the flow a batch that the listener owns until `detach`.
    void attach(std::span<const ByteView> datagrams, std::span<const Endpoint> endpoints);
    // The listener reuses its buffers next: a batch not yet read is copied into the flow.
    void detach();

    FlowProtocol protocol() const override { return FlowProtocol::udp; }
    void open(std::function<void(std::optional<std::error_code>)> completion) override;
    void readDatagrams(std::function<void(const DatagramBatch&)> completion) override;
    void writeDatagram(ByteView datagram, const Endpoint& endpoint) override;
    void closeRead(std::optional<std::error_code> error) override;
    void closeWrite(std::optional<std::error_code> error) override;

private:
    std::shared_ptr<const UdpSocketHandle> socket_;
    std::span<const ByteView> datagrams_;
    std::span<const Endpoint> endpoints_;
    bool read_ = false;
    // Only for a read that comes after `detach`.
    std::vector<std::vector<std::uint8_t>> ownedData_;
    std::vector<ByteView> ownedViews_;
    std::vector<Endpoint> ownedEndpoints_;
    std::atomic<bool> writeClosed_{false};
};

}  // namespace hushgate::proxy
