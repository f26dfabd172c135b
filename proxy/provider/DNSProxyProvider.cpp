#include "DNSProxyProvider.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "BlocklistSet.h"
#include "DnsMessage.h"
#include "UpstreamExchange.h"

namespace hushgate::proxy {

namespace {

// Reused by every query decided on this thread, so the blocked path allocates nothing once warm.
struct QueryScratch {
    std::string name;
    std::vector<std::uint8_t> reply;
};

QueryScratch& queryScratch() {
    thread_local QueryScratch scratch;
    return scratch;
}

std::span<std::uint8_t> replyBufferFor(QueryScratch& scratch, ByteView query) {
    const std::size_t needed = blockedResponseCapacity(query.size());
    if (scratch.reply.size() < needed) scratch.reply.resize(needed);
    return scratch.reply;
}

void closeFlow(Flow& flow, const std::optional<std::error_code>& error) {
    flow.closeRead(error);
    flow.closeWrite(error);
}

}  // namespace

struct DNSProxyProvider::State {
    State(ProviderPlatform platformServices, ProviderOptions providerOptions)
        : platform(platformServices),
          options(std::move(providerOptions)),
          loader(platform.files, platform.consoleUser,
                 LoaderOptions{options.blocklistPath, options.systemLists, options.userListMaxBytes}) {}

    ProviderPlatform platform;
    const ProviderOptions options;
    std::mutex loadMutex;  // one load at a time
    BlocklistLoader loader;
    std::atomic<bool> stopping{false};
    const std::shared_ptr<ExchangeLimit> exchanges = ExchangeLimit::create(options.maxPendingExchanges);
    mutable std::mutex blockedMutex;  // held only to copy or exchange the pointer, never across a load
    std::shared_ptr<const BlocklistSet> blocked = std::make_shared<const BlocklistSet>();
};

std::shared_ptr<DNSProxyProvider> DNSProxyProvider::create(ProviderPlatform platform,
                                                           ProviderOptions options) {
    return std::shared_ptr<DNSProxyProvider>(new DNSProxyProvider(platform, std::move(options)));
}

DNSProxyProvider::DNSProxyProvider(ProviderPlatform platform, ProviderOptions options)
    : state_(std::make_unique<State>(platform, std::move(options))) {}

// The notify center holds a plain pointer to this provider; it must not outlive it.
DNSProxyProvider::~DNSProxyProvider() {
    state_->platform.notifyCenter.removeEveryObserver(this);
}

// --- Lifecycle ---

void DNSProxyProvider::startProxyWithOptions(
    std::function<void(std::optional<std::error_code>)> completionHandler) {
    state_->platform.notifyCenter.addObserver(this, &DNSProxyProvider::blocklistUpdatedCallback,
                                              blocklistUpdatedNotification);
    state_->stopping = false;
    loadBlocklist();
    if (completionHandler) completionHandler(std::nullopt);
}

void DNSProxyProvider::stopProxyWithReason(int, std::function<void()> completionHandler) {
    // First: a load under way gives up at once, so that removing the observer does not wait for it.
    state_->stopping = true;
    state_->platform.notifyCenter.removeEveryObserver(this);
    if (completionHandler) completionHandler();
}

void DNSProxyProvider::sleepWithCompletionHandler(std::function<void()> completionHandler) {
    state_->platform.notifyCenter.removeEveryObserver(this);
    if (completionHandler) completionHandler();
}

// A post missed while asleep stays missed: the list from before the sleep holds until the next one.
void DNSProxyProvider::wake() {
    state_->platform.notifyCenter.addObserver(this, &DNSProxyProvider::blocklistUpdatedCallback,
                                              blocklistUpdatedNotification);
}

void DNSProxyProvider::blocklistUpdatedCallback(NotifyCenter*, void* observer, std::string_view, const void*,
                                                const void*) {
    if (observer == nullptr) return;
    static_cast<DNSProxyProvider*>(observer)->loadBlocklist();
}

// --- Flows ---

bool DNSProxyProvider::handleNewFlow(std::shared_ptr<Flow> flow) {
    if (!flow || flow->protocol() != FlowProtocol::udp) return false;
    std::weak_ptr<DNSProxyProvider> weakSelf = weak_from_this();
    Flow& opened = *flow;
    opened.open([weakSelf, flow](std::optional<std::error_code> error) {
        if (weakSelf.expired() || error) return;
        flow->readDatagrams([weakSelf, flow](const DatagramBatch& batch) {
            if (const auto self = weakSelf.lock()) {
                self->handleDatagrams(batch, flow);
            } else {
                closeFlow(*flow, batch.error);
            }
        });
    });
    return true;
}

void DNSProxyProvider::handleDatagrams(const DatagramBatch& batch, const std::shared_ptr<Flow>& flow) {
    if (!batch.datagrams || !batch.endpoints || batch.error) {
        closeFlow(*flow, batch.error);
        return;
    }
    const std::span<const ByteView> datagrams = *batch.datagrams;
    const std::span<const Endpoint> endpoints = *batch.endpoints;
    if (datagrams.empty()) return;

    const auto blocked = blockedDomains();  // one list for the whole batch
    QueryScratch& scratch = queryScratch();
    // A datagram without an endpoint could not be answered to its client; the lists come paired.
    const std::size_t count = std::min(datagrams.size(), endpoints.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ByteView datagram = datagrams[i];
        // Out of memory: this query is dropped (its client asks again) and the batch goes on.
        try {
            const std::span<std::uint8_t> replyBuffer = replyBufferFor(scratch, datagram);
            const QueryDecision decision = decideQuery(*blocked, datagram, replyBuffer, scratch.name);
            switch (decision.action) {
                case QueryDecision::Action::reply:
                    flow->writeDatagram(replyBuffer.first(decision.replyLength), endpoints[i]);
                    break;
                case QueryDecision::Action::forward:
                    if (!forwardQuery(datagram, flow, endpoints[i])) {
                        if (const std::size_t length = writeServerFailureResponse(datagram, replyBuffer))
                            flow->writeDatagram(replyBuffer.first(length), endpoints[i]);
                    }
                    break;
                case QueryDecision::Action::drop:
                    break;
            }
        } catch (const std::bad_alloc&) {
        }
    }
}

bool DNSProxyProvider::forwardQuery(ByteView query, std::shared_ptr<Flow> flow, const Endpoint& endpoint) {
    ExchangeLimit::Ticket ticket = state_->exchanges->tryAcquire();
    if (!ticket) return false;
    UpstreamExchange::start(state_->platform.upstream, state_->options.safeDNSAddress,
                            state_->options.safeDNSPort, query, std::move(flow), endpoint, std::move(ticket));
    return true;
}

ExchangeLimit& DNSProxyProvider::exchangeLimit() const {
    return *state_->exchanges;
}

QueryDecision DNSProxyProvider::decide(ByteView query, std::span<std::uint8_t> replyBuffer) const {
    const auto blocked = blockedDomains();
    return decideQuery(*blocked, query, replyBuffer, queryScratch().name);
}

// --- Blocklist ---

void DNSProxyProvider::loadBlocklist() {
    const std::lock_guard loading(state_->loadMutex);
    if (state_->stopping) return;
    BlocklistLoader::Outcome outcome;
    try {
        outcome = state_->loader.load(*blockedDomains(), state_->stopping);
    } catch (const std::bad_alloc&) {
        return;  // keep the lists in force rather than end the proxy
    }
    if (outcome.stopped) return;
    if (outcome.set) {
        std::shared_ptr<const BlocklistSet> replacement = std::move(outcome.set);
        const std::lock_guard lock(state_->blockedMutex);
        state_->blocked.swap(replacement);
        // The old set is freed as `replacement` leaves scope, after the lock.
    }
    if (state_->platform.status) state_->platform.status->listsLoaded(outcome.report);
}

bool DNSProxyProvider::isBlocked(std::string_view name) const {
    const auto blocked = blockedDomains();
    return hushgate::proxy::isBlocked(*blocked, name);
}

std::shared_ptr<const BlocklistSet> DNSProxyProvider::blockedDomains() const {
    const std::lock_guard lock(state_->blockedMutex);
    return state_->blocked;
}

const std::string& DNSProxyProvider::safeDNSAddress() const {
    return state_->options.safeDNSAddress;
}

std::uint16_t DNSProxyProvider::safeDNSPort() const {
    return state_->options.safeDNSPort;
}

}  // namespace hushgate::proxy
