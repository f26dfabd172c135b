#pragma once
// A stand-in for the upstream resolver on a loopback port (UDP and TCP on the same port). It answers
// each query with A 192.0.2.1, TTL 300, and keeps every query and answer for inspection.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "DnsClient.h"

namespace hushgate::test {

class FakeResolver {
public:
    enum class Mode {
        answer,   // the fixed answer, with the query's ID
        otherId,  // the fixed answer with the query's ID plus one
        silent,   // never answers
        garbage,  // answers with bytes that are no DNS message
    };

    explicit FakeResolver(Mode mode = Mode::answer);
    ~FakeResolver();
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    std::uint16_t port() const { return port_; }
    LoopbackAddress address() const { return {"127.0.0.1", port_}; }
    void setMode(Mode mode) { mode_ = mode; }

    // What arrived and what was sent back, in order, over both transports.
    std::vector<Bytes> queries() const;
    std::vector<Bytes> answers() const;

    // The answer this resolver gives to `query` in `mode` (empty for silent).
    static Bytes answerFor(const Bytes& query, Mode mode);

private:
    void run();
    void serveTcp(int connection);
    std::optional<Bytes> respond(const Bytes& query);

    int udp_ = -1;
    int tcp_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<Mode> mode_;
    mutable std::mutex mutex_;
    std::vector<Bytes> queries_;
    std::vector<Bytes> answers_;
    std::thread thread_;
};

}  // namespace hushgate::test
