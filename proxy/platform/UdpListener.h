#pragma once
// Answers DNS over UDP on one address: receives datagrams in batches (recvmmsg) and hands each batch
// to the provider as one flow.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <memory>
#include <vector>

#include "UdpBatchFlow.h"

namespace hushgate::proxy {

class DNSProxyProvider;

class UdpListener : public std::enable_shared_from_this<UdpListener> {
public:
    static constexpr std::size_t batchSize = ReplyCollector::capacity;
    // Larger queries are dropped; real ones are a few hundred bytes.
    static constexpr std::size_t maxQuery = 4096;

    // Binds `address` (IPV6_V6ONLY for IPv6); gives nothing and `error` when it cannot.
    static std::shared_ptr<UdpListener> create(asio::io_context& io,
                                               std::shared_ptr<DNSProxyProvider> provider,
                                               const asio::ip::udp::endpoint& address,
                                               std::error_code& error);
    // Takes over a bound UDP socket (one handed over by the service manager); closes it on failure.
    static std::shared_ptr<UdpListener> adopt(asio::io_context& io,
                                              std::shared_ptr<DNSProxyProvider> provider, int fd,
                                              std::error_code& error);

    void start();
    // Stops receiving. Call when no thread runs the io_context.
    void close();
    asio::ip::udp::endpoint localEndpoint() const;

private:
    UdpListener(asio::io_context& io, std::shared_ptr<DNSProxyProvider> provider,
                std::shared_ptr<UdpSocketHandle> handle, int waitFd, asio::ip::udp protocol);
    static std::shared_ptr<UdpListener> fromHandle(asio::io_context& io,
                                                   std::shared_ptr<DNSProxyProvider> provider,
                                                   std::shared_ptr<UdpSocketHandle> handle,
                                                   std::error_code& error);
    void waitReadable();
    void receiveBatches();
    std::shared_ptr<UdpBatchFlow> acquireFlow();

    std::shared_ptr<DNSProxyProvider> provider_;
    std::shared_ptr<UdpSocketHandle> handle_;
    asio::ip::udp::socket waitSocket_;  // a duplicate of the descriptor, used only to wait
    asio::ip::udp::endpoint local_;
    ReplyCollector collector_;
    std::vector<std::uint8_t> storage_;
    std::array<iovec, batchSize> iov_{};
    std::array<mmsghdr, batchSize> messages_{};
    std::array<Endpoint, batchSize> endpoints_{};
    std::array<ByteView, batchSize> views_{};
    // Flows are reused once nobody else holds them, so a blocked query allocates nothing.
    std::vector<std::shared_ptr<UdpBatchFlow>> pool_;
    std::size_t nextInPool_ = 0;
};

}  // namespace hushgate::proxy
