#include "DNSProxyProvider.h"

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

// The console user's name goes into a path: a name that could step out of /home is no user.
bool isUsableUserName(const std::string& user) {
    return !user.empty() && user != "loginwindow" && user != "." && user != ".." &&
           user.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

struct DNSProxyProvider::State {
    State(ProviderPlatform platformServices, ProviderOptions providerOptions)
        : platform(platformServices), options(std::move(providerOptions)) {}

    ProviderPlatform platform;
    const ProviderOptions options;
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
    loadBlocklist();
    if (completionHandler) completionHandler(std::nullopt);
}

void DNSProxyProvider::stopProxyWithReason(int, std::function<void()> completionHandler) {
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
    std::string path;
    if (state_->options.blocklistPath) {
        path = *state_->options.blocklistPath;
    } else {
        const std::optional<std::string> user = state_->platform.consoleUser.consoleUser();
        if (!user || !isUsableUserName(*user)) return;
        path = "/home/" + *user + "/.local/share/Hushgate/blocklist.txt";
    }
    if (!state_->platform.files.fileExists(path)) return;
    const std::optional<std::string> text = state_->platform.files.readFile(path);
    if (!text) return;

    std::shared_ptr<const BlocklistSet> replacement;
    try {
        std::optional<BlocklistSet> parsed = BlocklistSet::parse(*text);
        if (!parsed) return;  // not UTF-8: the file cannot be read
        replacement = std::make_shared<const BlocklistSet>(std::move(*parsed));
    } catch (const std::bad_alloc&) {
        return;  // keep the list in force rather than end the proxy
    }
    const std::lock_guard lock(state_->blockedMutex);
    state_->blocked.swap(replacement);
    // The old set is freed as `replacement` leaves scope, after the lock.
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
