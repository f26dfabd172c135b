// The packet path must not touch the heap once a thread is warm. Its own executable, since it
// replaces the global operator new to count allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "BlocklistSet.h"
#include "DNSProxyProvider.h"
#include "DnsMessage.h"
#include "fakes/DnsTestMessages.h"
#include "fakes/FakePlatform.h"

namespace {
thread_local std::size_t allocations = 0;
}

// GCC sees ::operator new's pointer reach free() here and calls it a mismatch; in a replacement pair
// that is the point.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace hushgate::proxy {
namespace {

TEST(QueryPath, DecidingAllocatesNothingOnceWarm) {
    testing::FakePlatform fakes;
    fakes.files.put("/srv/list.txt", "example.com\n");
    ProviderOptions options;
    options.blocklistPath = "/srv/list.txt";
    auto provider = DNSProxyProvider::create(fakes.platform(), options);
    provider->loadBlocklist();

    const auto blocked = testing::query("a.b.ads.example.com", {.qtype = 28});
    const auto forwarded = testing::query("www.example.org");
    std::vector<std::uint8_t> reply(blockedResponseCapacity(blocked.size()));
    provider->decide(blocked, reply);  // warms this thread's name buffer

    const std::size_t before = allocations;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(provider->decide(blocked, reply).action, QueryDecision::Action::reply);
        EXPECT_EQ(provider->decide(forwarded, reply).action, QueryDecision::Action::forward);
    }
    EXPECT_EQ(allocations, before);
    EXPECT_TRUE(makeBlockedResponse(blocked));  // the counter does see allocations
    EXPECT_GT(allocations, before);
}

}  // namespace
}  // namespace hushgate::proxy
