#pragma once
// Just enough DNS wire format for the benchmark tools: build a query, answer one like a resolver
// would, and read the address out of a reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::bench {

inline constexpr std::uint16_t typeA = 1;
inline constexpr std::uint16_t typeAAAA = 28;

// A standard query (RD set, one question, class IN). Returns nothing for a name with an empty or
// over-long label.
std::optional<std::vector<std::uint8_t>> buildQuery(std::uint16_t id, std::string_view name,
                                                    std::uint16_t qtype);

// Writes into `out` the reply of a resolver that knows every name: the query's header and first
// question, QR/RA set, and one A (192.0.2.1) or AAAA (2001:db8::1) record for those types; other
// types get an empty answer. Returns the reply's length, or 0 when the query is malformed or does
// not fit `out`.
std::size_t writeFakeAnswer(std::span<const std::uint8_t> query, std::span<std::uint8_t> out);

struct ReplySummary {
    std::uint16_t id = 0;
    std::uint8_t rcode = 0;
    // Text of the first A or AAAA record ("0.0.0.0", "::", "192.0.2.1"), empty when there is none.
    std::string address;
};

std::optional<ReplySummary> summarizeReply(std::span<const std::uint8_t> reply);

}  // namespace hushgate::bench
