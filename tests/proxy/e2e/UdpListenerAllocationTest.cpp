// Blocked queries over UDP must not touch the heap per query: whatever a batch costs, it costs the
// same for one query as for a full batch. Its own executable, since it replaces operator new.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "AsioUpstreamConnector.h"
#include "DNSProxyProvider.h"
#include "DnsClient.h"
#include "SafeFileReader.h"
#include "TestFiles.h"
#include "UdpListener.h"

namespace {
std::atomic<std::size_t> allocations{0};
}

// GCC sees ::operator new's pointer reach free() here and calls it a mismatch; in a replacement pair
// that is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace hushgate::proxy {
namespace {

struct NoConsoleUser final : ConsoleUserSource {
    std::optional<ConsoleSession> activeSession() override { return std::nullopt; }
};
struct SilentNotifyCenter final : NotifyCenter {
    void addObserver(void*, NotifyCallback, std::string_view) override {}
    void removeEveryObserver(void*) override {}
};

class UdpListenerAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeTextFile(folder.file("list.txt"), "blocked.example\n");
        ProviderOptions options;
        options.blocklistPath = folder.file("list.txt");
        provider = DNSProxyProvider::create({files, consoleUser, notifyCenter, connector}, options);
        provider->loadBlocklist();
        std::error_code error;
        listener = UdpListener::create(io, provider, {asio::ip::make_address("127.0.0.1"), 0}, error);
        ASSERT_TRUE(listener) << error.message();
        listener->start();
        client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to.sin_family = AF_INET;
        to.sin_port = htons(listener->localEndpoint().port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    void TearDown() override {
        listener->close();
        // Runs the cancelled wait, whose handler holds the listener and through it the provider: the
        // provider must go while the notify center it unregisters from still exists.
        io.restart();
        io.poll();
        ::close(client);
    }

    // Queues `count` blocked queries, lets the listener take them in one wake, and gives the
    // allocations that wake made and the replies that came back.
    std::pair<std::size_t, int> oneBatch(int count) {
        const test::Bytes query = test::makeQuery(1, "ads.blocked.example", 1);
        for (int i = 0; i < count; ++i)
            ::sendto(client, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        const std::size_t before = allocations.load();
        io.restart();
        io.poll();  // the queries are already queued: one wake, one recvmmsg
        const std::size_t made = allocations.load() - before;
        int replies = 0;
        std::uint8_t buffer[512];
        while (::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) ++replies;
        return {made, replies};
    }

    test::TempFolder folder;
    asio::io_context io;
    SafeFileReader files{SafeFileReader::anyOwnerRule()};
    NoConsoleUser consoleUser;
    SilentNotifyCenter notifyCenter;
    AsioUpstreamConnector connector{io};
    std::shared_ptr<DNSProxyProvider> provider;
    std::shared_ptr<UdpListener> listener;
    int client = -1;
    sockaddr_in to{};
};

TEST_F(UdpListenerAllocation, AFullBatchCostsNoMoreThanOneQuery) {
    oneBatch(UdpListener::batchSize);  // warms the thread's buffers and the flow pool
    oneBatch(1);
    const auto [single, singleReplies] = oneBatch(1);
    const auto [full, fullReplies] = oneBatch(UdpListener::batchSize);
    EXPECT_EQ(singleReplies, 1);
    EXPECT_EQ(fullReplies, static_cast<int>(UdpListener::batchSize));
    EXPECT_EQ(full, single) << "allocations grow with the number of blocked queries";
    std::cout << "[ figures  ] allocations per batch of blocked queries: " << full << std::endl;
}

}  // namespace
}  // namespace hushgate::proxy
