// One datagram through the query path: extractQueryName and makeBlockedResponse on the same bytes, held
// against a plain reference, and the provider's decision for it (answered, dropped or forwarded),
// the canary's name error included.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DNSProxyProvider.h"
#include "DnsMessage.h"
#include "FuzzCheck.h"
#include "ReferenceModel.h"

namespace {

using namespace hushgate::proxy;

// Entries the fuzzer reaches quickly from the seeds: a top-level label, a two-label name, one letter,
// and a name outside ASCII.
constexpr std::string_view blocklistText = "com\nexample.org\na\nb\xC3\xBC" "cher.test\n";

class StaticFiles final : public FileReader {
public:
    bool fileExists(const std::string&) override { return true; }
    std::optional<std::string> readFile(const std::string&) override { return std::string(blocklistText); }
};

class NoConsoleUser final : public ConsoleUserSource {
public:
    std::optional<std::string> consoleUser() override { return std::nullopt; }
};

class SilentNotifyCenter final : public NotifyCenter {
public:
    void addObserver(void*, NotifyCallback, std::string_view) override {}
    void removeEveryObserver(void*) override {}
};

struct Record {
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<std::vector<std::uint8_t>> forwarded;
    int closes = 0;
};

// Becomes ready at once, records the bytes sent, then fails the send so the exchange ends.
class RecordingConnection final : public UpstreamConnection {
public:
    explicit RecordingConnection(Record& record) : record_(record) {}
    void setStateUpdateHandler(StateHandler handler) override { handler_ = std::move(handler); }
    void start() override {
        if (auto handler = handler_) handler(ConnectionState::ready, std::nullopt);
    }
    void send(ByteView content, SendCompletion completion) override {
        record_.forwarded.emplace_back(content.begin(), content.end());
        completion(std::make_error_code(std::errc::connection_refused));
    }
    void receiveMessage(ReceiveCompletion) override { FUZZ_CHECK(!"receive after a failed send"); }
    void cancel() override { handler_ = nullptr; }

private:
    Record& record_;
    StateHandler handler_;
};

class RecordingConnector final : public UpstreamConnector {
public:
    Record* record = nullptr;
    std::shared_ptr<UpstreamConnection> makeConnection(const std::string& host, std::uint16_t port) override {
        FUZZ_CHECK(host == "192.0.2.53" && port == 5353);
        return std::make_shared<RecordingConnection>(*record);
    }
};

class OneBatchFlow final : public Flow {
public:
    OneBatchFlow(Record& record, ByteView datagram) : record_(record), datagram_(datagram) {}
    FlowProtocol protocol() const override { return FlowProtocol::udp; }
    void open(std::function<void(std::optional<std::error_code>)> completion) override { completion(std::nullopt); }
    void readDatagrams(std::function<void(const DatagramBatch&)> completion) override {
        DatagramBatch batch;
        batch.datagrams = std::span<const ByteView>(&datagram_, 1);
        batch.endpoints = std::span<const Endpoint>(&endpoint_, 1);
        completion(batch);
    }
    void writeDatagram(ByteView datagram, const Endpoint& endpoint) override {
        FUZZ_CHECK(endpoint == endpoint_);
        record_.written.emplace_back(datagram.begin(), datagram.end());
    }
    void closeRead(std::optional<std::error_code>) override { ++record_.closes; }
    void closeWrite(std::optional<std::error_code>) override { ++record_.closes; }

private:
    Record& record_;
    ByteView datagram_;
    Endpoint endpoint_{{7, 7, 7}, 3};
};

struct Proxy {
    StaticFiles files;
    NoConsoleUser user;
    SilentNotifyCenter notify;
    RecordingConnector connector;
    std::shared_ptr<DNSProxyProvider> provider;
    std::set<std::string> entries;

    Proxy() {
        ProviderOptions options;
        options.safeDNSAddress = "192.0.2.53";
        options.safeDNSPort = 5353;
        options.blocklistPath = "/blocklist.txt";
        provider = DNSProxyProvider::create({files, user, notify, connector}, options);
        provider->startProxyWithOptions(nullptr);
        entries = *hushgate::fuzz::blocklistEntries(blocklistText);
    }
};

// The canary and every name below it, by plain string work.
bool isCanary(const std::string& name) {
    const std::string canary = "use-application-dns.net";
    return name == canary ||
           (name.size() > canary.size() && name.compare(name.size() - canary.size() - 1, std::string::npos, "." + canary) == 0);
}

// A name error: the question alone under flags 0x8183, whatever the type.
void checkNameError(ByteView query, const std::vector<std::uint8_t>& reply, std::size_t end) {
    FUZZ_CHECK(reply.size() == end);
    FUZZ_CHECK(reply[0] == query[0] && reply[1] == query[1]);
    FUZZ_CHECK(reply[2] == 0x81 && reply[3] == 0x83);
    FUZZ_CHECK(reply[4] == query[4] && reply[5] == query[5]);
    FUZZ_CHECK(std::all_of(reply.begin() + 6, reply.begin() + 12, [](std::uint8_t b) { return b == 0; }));
    FUZZ_CHECK(std::equal(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end), reply.begin() + 12));
}

void checkReply(ByteView query, const std::vector<std::uint8_t>& reply, std::size_t end) {
    const auto qtype = static_cast<std::uint16_t>((query[end - 4] << 8) | query[end - 3]);
    const std::size_t answer = qtype == 65 ? 0 : qtype == 28 ? 28 : 16;
    FUZZ_CHECK(reply.size() == end + answer);
    FUZZ_CHECK(reply[0] == query[0] && reply[1] == query[1]);  // ID
    FUZZ_CHECK(reply[2] == 0x81 && reply[3] == (qtype == 65 ? 0x83 : 0x80));
    FUZZ_CHECK(reply[4] == query[4] && reply[5] == query[5]);  // QDCOUNT
    FUZZ_CHECK(reply[6] == 0 && reply[7] == (answer ? 1 : 0));
    FUZZ_CHECK(std::all_of(reply.begin() + 8, reply.begin() + 12, [](std::uint8_t b) { return b == 0; }));
    FUZZ_CHECK(std::equal(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end), reply.begin() + 12));
    if (answer == 0) return;
    FUZZ_CHECK(reply[end] == 0xC0 && reply[end + 1] == 0x0C);
    FUZZ_CHECK(reply[end + 3] == (qtype == 28 ? 28 : 1));
    FUZZ_CHECK(std::all_of(reply.end() - (answer - 12), reply.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Proxy proxy;
    const ByteView query(data, size);

    // The name, by both entry points, against the reference.
    const std::optional<std::string> name = extractQueryName(query);
    std::string scratch = "left over";
    const bool hasName = extractQueryNameInto(query, scratch);
    FUZZ_CHECK(hasName == name.has_value());
    FUZZ_CHECK(name == hushgate::fuzz::queryName(data, size));
    if (name) {
        FUZZ_CHECK(scratch == *name);
        FUZZ_CHECK(!name->empty());
        FUZZ_CHECK(hushgate::fuzz::decodeUtf8(*name).has_value());
    }

    // The reply on the same bytes, built whether or not the name is blocked.
    const std::optional<std::vector<std::uint8_t>> reply = makeBlockedResponse(query);
    const std::optional<std::size_t> end = hushgate::fuzz::questionEnd(data, size);
    FUZZ_CHECK(reply.has_value() == end.has_value());
    if (reply) {
        checkReply(query, *reply, *end);
        // Never more than the capacity promised to callers, and no partial write into less room.
        FUZZ_CHECK(reply->size() <= blockedResponseCapacity(size));
        std::vector<std::uint8_t> exact(reply->size());
        FUZZ_CHECK(writeBlockedResponse(query, exact) == reply->size() && exact == *reply);
        std::vector<std::uint8_t> tooSmall(reply->size() - 1);
        FUZZ_CHECK(writeBlockedResponse(query, tooSmall) == 0);
    }

    // The provider: the canary gets a name error and a blocked name its reply, each dropped when no
    // reply can be built; anything else is forwarded byte for byte. Nothing is both answered and
    // forwarded, and the flow is never closed.
    const bool canary = name && isCanary(*name);
    const bool blocked = name && hushgate::fuzz::isBlocked(proxy.entries, *name);
    FUZZ_CHECK(blocked == (name && proxy.provider->isBlocked(*name)));
    const bool answeredHere = canary || blocked;
    Record record;
    proxy.connector.record = &record;
    FUZZ_CHECK(proxy.provider->handleNewFlow(std::make_shared<OneBatchFlow>(record, query)));
    FUZZ_CHECK(record.closes == 0);
    if (!answeredHere) {
        FUZZ_CHECK(record.written.empty() && record.forwarded.size() == 1);
        FUZZ_CHECK(std::equal(record.forwarded[0].begin(), record.forwarded[0].end(), query.begin(), query.end()));
    } else if (end) {
        FUZZ_CHECK(record.forwarded.empty() && record.written.size() == 1);
        if (canary) {
            checkNameError(query, record.written[0], *end);
        } else {
            FUZZ_CHECK(record.written[0] == *reply);
        }
    } else {
        FUZZ_CHECK(record.forwarded.empty() && record.written.empty());
    }

    // The message front end (TCP) decides the same way.
    std::vector<std::uint8_t> buffer(blockedResponseCapacity(size));
    const QueryDecision decision = proxy.provider->decide(query, buffer);
    FUZZ_CHECK(decision.action == (!answeredHere ? QueryDecision::Action::forward
                                   : end         ? QueryDecision::Action::reply
                                                 : QueryDecision::Action::drop));
    if (decision.action == QueryDecision::Action::reply) {
        const std::vector<std::uint8_t> decided(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(decision.replyLength));
        FUZZ_CHECK(decided == record.written[0]);
    }
    return 0;
}
