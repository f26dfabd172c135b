#pragma once
// Decides each DNS query: blocked names are answered here, everything else is relayed upstream.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "BlocklistLoader.h"
#include "DnsMessage.h"
#include "ExchangeLimit.h"
#include "Flow.h"
#include "PlatformServices.h"
#include "QueryDecision.h"
#include "UpstreamConnection.h"

namespace hushgate::proxy {

class BlocklistSet;  // core/BlocklistSet.h

inline constexpr std::string_view blocklistUpdatedNotification = "com.tarnwick.hushgate.blocklistUpdated";

struct ProviderPlatform {
    FileReader& files;
    ConsoleUserSource& consoleUser;
    NotifyCenter& notifyCenter;
    UpstreamConnector& upstream;
    StatusSink* status = nullptr;  // told the outcome of every load attempt, when set
};

struct ProviderOptions {
    std::string safeDNSAddress = "1.1.1.3";
    std::uint16_t safeDNSPort = 53;
    // When set, this file is read instead of the console user's blocklist.
    std::optional<std::string> blocklistPath;
    // The root-owned lists matched besides the user's; nothing: the user's list alone.
    std::optional<SystemListPaths> systemLists;
    std::size_t userListMaxBytes = LoaderOptions{}.userListMaxBytes;
    // Upstream exchanges pending at once, over every front end (see ProxyServerSettings).
    std::size_t maxPendingExchanges = 4096;
};

class DNSProxyProvider : public std::enable_shared_from_this<DNSProxyProvider> {
public:
    static std::shared_ptr<DNSProxyProvider> create(ProviderPlatform platform, ProviderOptions options = {});
    ~DNSProxyProvider();

    // Lifecycle.
    void startProxyWithOptions(std::function<void(std::optional<std::error_code>)> completionHandler);
    void stopProxyWithReason(int reason, std::function<void()> completionHandler);
    void sleepWithCompletionHandler(std::function<void()> completionHandler);
    void wake();
    static void blocklistUpdatedCallback(NotifyCenter* center, void* observer, std::string_view name,
                                         const void* object, const void* userInfo);

    // Flows.
    bool handleNewFlow(std::shared_ptr<Flow> flow);
    void handleDatagrams(const DatagramBatch& batch, const std::shared_ptr<Flow>& flow);
    // False when the exchange ceiling is reached: nothing was started, and the caller answers the
    // client with a server failure.
    bool forwardQuery(ByteView query, std::shared_ptr<Flow> flow, const Endpoint& endpoint);
    // Shared with the TCP front end, whose exchanges count against the same ceiling.
    ExchangeLimit& exchangeLimit() const;

    // The rule for one query message, for front ends that carry messages without a Flow (TCP):
    // forward it, answer it with the first replyLength bytes of `replyBuffer`, or drop it.
    // `replyBuffer` needs blockedResponseCapacity(query.size()) bytes. Allocates nothing once the
    // calling thread has decided a query of that name length before.
    QueryDecision decide(ByteView query, std::span<std::uint8_t> replyBuffer) const;

    // Blocklist. Reads every list again (unchanged files excepted) and puts their union in force;
    // returns early, changing nothing, once the proxy is stopping.
    void loadBlocklist();
    bool isBlocked(std::string_view name) const;
    std::shared_ptr<const BlocklistSet> blockedDomains() const;  // one snapshot

    const std::string& safeDNSAddress() const;
    std::uint16_t safeDNSPort() const;

private:
    DNSProxyProvider(ProviderPlatform platform, ProviderOptions options);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace hushgate::proxy
