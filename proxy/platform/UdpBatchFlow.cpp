/*
 * Presents one batch of UDP datagrams to the provider as a flow and sends the replies from the
 * listening socket. A listener attaches its own buffers, the provider reads them once, and detach
 * copies an unread batch so the listener can reuse its buffers. A reply goes out by sendto, unless
 * a ReplyCollector for the same socket sits between begin and end on the current thread. Then the
 * reply is copied into the collector and leaves with the others in sendmmsg.
 */
#include "UdpBatchFlow.h"

#include <unistd.h>

#include <cstring>

namespace hushgate::proxy {

namespace {
// Thread-local, so begin and end capture only writes made on their own thread.
thread_local ReplyCollector* activeCollector = nullptr;
}

UdpSocketHandle::~UdpSocketHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ReplyCollector::ReplyCollector(const UdpSocketHandle& socket)
    : socket_(socket), storage_(capacity * maxReply) {
    // Slots are laid out once. Slot i starts at byte i * 4124, so slot 1 starts at 4124, and add
    // only fills lengths and addresses.
    for (std::size_t i = 0; i < capacity; ++i) {
        iov_[i].iov_base = storage_.data() + i * maxReply;
        messages_[i].msg_hdr.msg_iov = &iov_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
        messages_[i].msg_hdr.msg_name = &addresses_[i];
    }
}

void ReplyCollector::begin() {
    count_ = 0;
    activeCollector = this;
}

void ReplyCollector::end() {
    // Cleared before flushing, so later writes on this thread go out by sendto.
    activeCollector = nullptr;
    flush();
}

bool ReplyCollector::collect(const UdpSocketHandle& socket, ByteView datagram, const Endpoint& endpoint) {
    ReplyCollector* collector = activeCollector;
    // A reply too large for a slot falls back to sendto, as does a reply for another socket.
    if (!collector || &collector->socket_ != &socket || datagram.size() > maxReply) return false;
    collector->add(datagram, endpoint);
    return true;
}

void ReplyCollector::add(ByteView datagram, const Endpoint& endpoint) {
    // When all 32 slots are full, they are sent first so slot 0 can be reused.
    if (count_ == capacity) flush();
    std::memcpy(iov_[count_].iov_base, datagram.data(), datagram.size());
    iov_[count_].iov_len = datagram.size();
    // The endpoint's bytes are the sockaddr, and its size becomes msg_namelen.
    std::memcpy(&addresses_[count_], endpoint.bytes.data(), endpoint.size);
    messages_[count_].msg_hdr.msg_namelen = endpoint.size;
    ++count_;
}

void ReplyCollector::flush() {
    std::size_t sent = 0;
    while (sent < count_) {
        const int n = ::sendmmsg(socket_.fd(), messages_.data() + sent, static_cast<unsigned>(count_ - sent),
                                 MSG_DONTWAIT);
        // A reply that cannot go out is dropped, like any failed write; the client asks again.
        sent += n > 0 ? static_cast<std::size_t>(n) : 1;
    }
    count_ = 0;
}

UdpBatchFlow::UdpBatchFlow(std::shared_ptr<const UdpSocketHandle> socket) : socket_(std::move(socket)) {}

void UdpBatchFlow::attach(std::span<const ByteView> datagrams, std::span<const Endpoint> endpoints) {
    datagrams_ = datagrams;
    endpoints_ = endpoints;
    read_ = false;
    writeClosed_ = false;
    ownedData_.clear();
    ownedViews_.clear();
    ownedEndpoints_.clear();
}

void UdpBatchFlow::detach() {
    if (!read_) {
        // The copies are completed before any view is made, since growing ownedData_ would move
        // the vectors the views point into.
        for (const ByteView datagram : datagrams_) ownedData_.emplace_back(datagram.begin(), datagram.end());
        for (const auto& data : ownedData_) ownedViews_.emplace_back(data);
        ownedEndpoints_.assign(endpoints_.begin(), endpoints_.end());
        datagrams_ = ownedViews_;
        endpoints_ = ownedEndpoints_;
    } else {
        // An already-read batch is never delivered again, so nothing is kept.
        datagrams_ = {};
        endpoints_ = {};
    }
}

void UdpBatchFlow::open(std::function<void(std::optional<std::error_code>)> completion) {
    completion(std::nullopt);
}

void UdpBatchFlow::readDatagrams(std::function<void(const DatagramBatch&)> completion) {
    // One batch per flow: a later read finds nothing more.
    const bool first = !read_;
    read_ = true;
    DatagramBatch batch;
    // A later read gets an empty batch.
    batch.datagrams = first ? datagrams_ : std::span<const ByteView>{};
    batch.endpoints = first ? endpoints_ : std::span<const Endpoint>{};
    completion(batch);
}

void UdpBatchFlow::writeDatagram(ByteView datagram, const Endpoint& endpoint) {
    // An endpoint with size 0 has no address to send to, so the reply is dropped.
    if (writeClosed_.load(std::memory_order_relaxed) || endpoint.size == 0) return;
    if (ReplyCollector::collect(*socket_, datagram, endpoint)) return;
    ::sendto(socket_->fd(), datagram.data(), datagram.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(endpoint.bytes.data()), endpoint.size);
}

void UdpBatchFlow::closeRead(std::optional<std::error_code>) {}

void UdpBatchFlow::closeWrite(std::optional<std::error_code>) {
    writeClosed_ = true;
}

}  // namespace hushgate::proxy
