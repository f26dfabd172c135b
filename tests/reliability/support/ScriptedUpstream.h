#pragma once
// A UDP resolver on a loopback port that misbehaves on purpose: it never answers, answers after a
// delay, or answers with bytes that are no DNS message. Counts what it received.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "DnsClient.h"

namespace hushgate::test {

class ScriptedUpstream {
public:
    enum class Behaviour { answer, silent, garbage };

    explicit ScriptedUpstream(Behaviour behaviour, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~ScriptedUpstream();
    ScriptedUpstream(const ScriptedUpstream&) = delete;
    ScriptedUpstream& operator=(const ScriptedUpstream&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t received() const { return received_; }
    std::size_t sent() const { return sent_; }

    // The answer this upstream gives to a query: the query with QR and RA set, ANCOUNT 1 and one A
    // record 192.0.2.1 pointing at the question.
    static Bytes answerFor(const Bytes& query);

private:
    void run();

    Behaviour behaviour_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> received_{0};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// A loopback UDP port with nothing bound to it: a datagram sent there draws ICMP port unreachable.
std::uint16_t closedLoopbackPort();

}  // namespace hushgate::test
