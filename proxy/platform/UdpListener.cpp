/*
 * Receives UDP datagrams on one socket in batches and passes each batch to the provider as a
 * single flow. create binds a new socket and adopt takes an existing descriptor. Both end in
 * fromHandle, which duplicates the descriptor so an asio socket can wait for readability while
 * recvmmsg reads through the original. Each wake runs receiveBatches, which fills fixed arrays of
 * buffers, headers and endpoints, moves the usable datagrams to the front, and hands them to a
 * pooled flow. waitReadable re-arms itself after every wake until the wait socket is closed.
 */
#include "UdpListener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "DNSProxyProvider.h"

namespace hushgate::proxy {

namespace {
// Caps how many flows are kept for reuse; once the pool holds this many, further flows are made
// fresh and go away with their last owner.
constexpr std::size_t maxPooledFlows = 64;
// With a full batch every round, one wake reads at most eight times batchSize datagrams before
// returning to the io_context.
constexpr int maxRoundsPerWake = 8;  // then yield the thread to other work
}  // namespace

std::shared_ptr<UdpListener> UdpListener::create(asio::io_context& io,
                                                 std::shared_ptr<DNSProxyProvider> provider,
                                                 const asio::ip::udp::endpoint& address,
                                                 std::error_code& error) {
    // The socket family follows the address: an IPv4 endpoint gets an AF_INET socket, an IPv6 one
    // an AF_INET6 socket.
    const int family = address.address().is_v6() ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    auto handle = std::make_shared<UdpSocketHandle>(fd);
    const int on = 1;
    // IPV6_V6ONLY keeps an IPv6 listener from also taking IPv4-mapped traffic, so a separate IPv4
    // listener can bind the same port; the errno of whichever call failed is reported.
    if ((family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) ||
        ::bind(fd, address.data(), static_cast<socklen_t>(address.size())) != 0) {
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    return fromHandle(io, std::move(provider), std::move(handle), error);
}

std::shared_ptr<UdpListener> UdpListener::adopt(asio::io_context& io,
                                                std::shared_ptr<DNSProxyProvider> provider, int fd,
                                                std::error_code& error) {
    auto handle = std::make_shared<UdpSocketHandle>(fd);
    // File status flags belong to the open file description and are shared by duplicates, so
    // setting O_NONBLOCK here also covers the wait descriptor made later.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    return fromHandle(io, std::move(provider), std::move(handle), error);
}

std::shared_ptr<UdpListener> UdpListener::fromHandle(asio::io_context& io,
                                                     std::shared_ptr<DNSProxyProvider> provider,
                                                     std::shared_ptr<UdpSocketHandle> handle,
                                                     std::error_code& error) {
    const int fd = handle->fd();
    // Room for a burst while the threads are busy or not scheduled; the kernel caps it at rmem_max.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    // The asio protocol is taken from the bound address, since an adopted descriptor comes with no
    // endpoint from the caller.
    sockaddr_storage local{};
    socklen_t size = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    const auto protocol = local.ss_family == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();
    // The asio socket gets its own duplicate, so closing it ends the waits while the original
    // descriptor stays with handle_, which pooled flows also hold.
    const int waitFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waitFd < 0) {
        error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    error.clear();
    return std::shared_ptr<UdpListener>(
        new UdpListener(io, std::move(provider), std::move(handle), waitFd, protocol));
}

UdpListener::UdpListener(asio::io_context& io, std::shared_ptr<DNSProxyProvider> provider,
                         std::shared_ptr<UdpSocketHandle> handle, int waitFd, asio::ip::udp protocol)
    : provider_(std::move(provider)),
      handle_(std::move(handle)),
      waitSocket_(io, protocol, waitFd),
      collector_(*handle_),
      storage_(batchSize * maxQuery) {
    std::error_code ignored;
    local_ = waitSocket_.local_endpoint(ignored);
    // Slot i owns the fixed slice of storage_ starting at i * maxQuery; for example, slot 2 starts
    // at byte 8192. These pointers never change, so each round resets only the name fields.
    for (std::size_t i = 0; i < batchSize; ++i) {
        iov_[i].iov_base = storage_.data() + i * maxQuery;
        iov_[i].iov_len = maxQuery;
        messages_[i].msg_hdr.msg_iov = &iov_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
}

asio::ip::udp::endpoint UdpListener::localEndpoint() const {
    return local_;
}

void UdpListener::start() {
    waitReadable();
}

void UdpListener::close() {
    std::error_code ignored;
    waitSocket_.close(ignored);
}

void UdpListener::waitReadable() {
    // The lambda holds a shared_ptr to the listener, keeping it alive while a wait is pending;
    // closing waitSocket_ completes the wait with an error and ends the chain.
    waitSocket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](std::error_code ec) {
        if (ec) return;  // closed
        self->receiveBatches();
        self->waitReadable();
    });
}

std::shared_ptr<UdpBatchFlow> UdpListener::acquireFlow() {
    // Scans round-robin from where the last search stopped; a use_count of 1 means only the pool
    // still holds the flow.
    for (std::size_t tried = 0; tried < pool_.size(); ++tried) {
        auto& flow = pool_[nextInPool_];
        nextInPool_ = (nextInPool_ + 1) % pool_.size();
        if (flow.use_count() == 1) {
            // Pairs with the release of the last other owner, so its writes to the flow are seen.
            std::atomic_thread_fence(std::memory_order_acquire);
            return flow;
        }
    }
    // Every pooled flow is busy, or the pool is empty: a new one is made and pooled only while the
    // pool is under maxPooledFlows.
    auto flow = std::make_shared<UdpBatchFlow>(handle_);
    if (pool_.size() < maxPooledFlows) pool_.push_back(flow);
    return flow;
}

void UdpListener::receiveBatches() {
    for (int round = 0; round < maxRoundsPerWake; ++round) {
        for (std::size_t i = 0; i < batchSize; ++i) {
            // The kernel writes each client's address straight into the endpoint handed to the provider.
            messages_[i].msg_hdr.msg_name = endpoints_[i].bytes.data();
            // msg_namelen is in-out, and the kernel lowered it to the last sender's address
            // length, so it is reset to full capacity every round.
            messages_[i].msg_hdr.msg_namelen = endpoints_[i].bytes.size();
            messages_[i].msg_hdr.msg_flags = 0;
        }
        // With MSG_DONTWAIT, recvmmsg returns at once with up to batchSize queued messages; zero
        // or an error, such as EAGAIN once drained, ends the wake.
        const int received = ::recvmmsg(handle_->fd(), messages_.data(), static_cast<unsigned>(batchSize),
                                        MSG_DONTWAIT, nullptr);
        if (received <= 0) return;

        std::size_t count = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
            const auto& header = messages_[i].msg_hdr;
            // Truncated datagrams and addresses too long for the endpoint are skipped. With 3
            // received and slot 1 truncated, slot 2's endpoint and view land at index 1, and the
            // view still points into slot 2's buffer.
            if ((header.msg_flags & MSG_TRUNC) || header.msg_namelen > endpoints_[i].bytes.size()) continue;
            endpoints_[i].size = static_cast<std::uint8_t>(header.msg_namelen);
            if (count != i) endpoints_[count] = endpoints_[i];
            views_[count] =
                ByteView(static_cast<const std::uint8_t*>(iov_[i].iov_base), messages_[i].msg_len);
            ++count;
        }
        if (count > 0) {
            auto flow = acquireFlow();
            // The views point into storage_ and the endpoints into endpoints_, both rewritten next
            // round, so the flow is attached only around the provider call.
            flow->attach(std::span(views_.data(), count), std::span(endpoints_.data(), count));
            collector_.begin();
            provider_->handleNewFlow(flow);
            collector_.end();
            flow->detach();
        }
        // A short batch means the queue was drained; only a full one may leave more behind.
        if (static_cast<std::size_t>(received) < batchSize) return;
    }
}

}  // namespace hushgate::proxy
