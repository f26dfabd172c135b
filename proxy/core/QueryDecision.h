#pragma once
// What to do with one query message: the single rule shared by datagram flows and the TCP front end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ByteView.h"

namespace hushgate::proxy {

class BlocklistSet;

// Browsers keep their own encrypted DNS off where this name does not exist. A fixed rule, not a list
// line: it and every name below it get a name error, whatever the type.
inline constexpr std::string_view canaryDomain = "use-application-dns.net";
// `name` as extractQueryNameInto gives it: lower case, no trailing dot.
bool isCanaryName(std::string_view name);

struct QueryDecision {
    enum class Action : std::uint8_t {
        forward,  // relay the query unchanged to the upstream resolver
        reply,    // the first replyLength bytes of the reply buffer answer the query
        drop,     // blocked, but no reply can be built: send nothing, relay nothing
    };
    Action action = Action::forward;
    std::size_t replyLength = 0;

    static constexpr QueryDecision forward() { return {Action::forward, 0}; }
    static constexpr QueryDecision reply(std::size_t length) { return {Action::reply, length}; }
    static constexpr QueryDecision drop() { return {Action::drop, 0}; }
    friend bool operator==(const QueryDecision&, const QueryDecision&) = default;
};

// A query without a name is forwarded. A query for the canary is answered with a name error. A blocked
// query is answered from `replyBuffer`, which needs
// blockedResponseCapacity(query.size()) bytes; with less, or with no complete question, it is dropped.
// `nameScratch` is the caller's reusable buffer for the name, so a decision allocates nothing.
QueryDecision decideQuery(const BlocklistSet& blocked, ByteView query, std::span<std::uint8_t> replyBuffer,
                          std::string& nameScratch);

}  // namespace hushgate::proxy
