#pragma once
// The two stateless operations on one query datagram: the name of its first question, and the reply
// the proxy sends itself when that name is blocked.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ByteView.h"

namespace hushgate::proxy {

inline constexpr std::size_t dnsHeaderSize = 12;
inline constexpr std::uint16_t dnsTypeAAAA = 28;
inline constexpr std::uint16_t dnsTypeHTTPS = 65;

// A blocked reply is never longer than its query plus this (one AAAA answer record).
inline constexpr std::size_t blockedAnswerMaxSize = 28;
constexpr std::size_t blockedResponseCapacity(std::size_t querySize) {
    return querySize + blockedAnswerMaxSize;
}

// The first question's name, labels joined with ".", lower-cased; labels that are not UTF-8 are left out.
// Compression pointers are not followed: every length byte is a plain length.
// Writes into `out` (cleared first, capacity kept) and returns false when there is no name.
bool extractQueryNameInto(ByteView datagram, std::string& out);
std::optional<std::string> extractQueryName(ByteView datagram);

// The reply for a blocked query: the query's ID, QDCOUNT and first question, then one answer for the
// unspecified address (:: for AAAA, 0.0.0.0 for every other type) with TTL 60, or a name error with no
// answer for type 65. Returns the reply's length, or 0 when the query has no complete first question
// or `out` is shorter than the reply (blockedResponseCapacity(query.size()) is always enough).
std::size_t writeBlockedResponse(ByteView query, std::span<std::uint8_t> out);
// The same question with no answer and RCODE 3 (name error), or RCODE 2 (server failure); never longer
// than the query. 0 when the query has no complete first question or `out` is too short.
std::size_t writeNameErrorResponse(ByteView query, std::span<std::uint8_t> out);
std::size_t writeServerFailureResponse(ByteView query, std::span<std::uint8_t> out);
std::optional<std::vector<std::uint8_t>> makeBlockedResponse(ByteView query);

}  // namespace hushgate::proxy
