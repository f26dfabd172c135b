#pragma once
// The protection probes: one DNS query for the canary name, and whether an NXDOMAIN reply comes back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::ctl {

inline constexpr int rcodeNameError = 3;

// A recursive query for `name`, type A, class IN.
std::vector<std::uint8_t> buildProbeQuery(std::uint16_t id, std::string_view name);
// The reply's RCODE, or absent when the bytes are not a reply to query `id`.
std::optional<int> replyRcode(std::span<const std::uint8_t> reply, std::uint16_t id);

struct ProbeResult {
    bool answered = false;
    int rcode = -1;
    bool nameError() const { return answered && rcode == rcodeNameError; }
};

// Sends the query over UDP to `address` ("127.0.0.1:53", "[::1]:53") and waits up to `timeout`.
ProbeResult probeDns(const std::string& address, std::string_view name,
                     std::chrono::milliseconds timeout = std::chrono::seconds(1));

}  // namespace hushgate::ctl
