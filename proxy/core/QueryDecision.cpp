/*
 * Checks the canary rule before the blocklist, so a canary name gets a name error even when a list
 * also blocks it, and a zero length from either writer becomes a drop.
 */
#include "QueryDecision.h"

#include "BlocklistSet.h"
#include "DnsMessage.h"

namespace hushgate::proxy {

bool isCanaryName(std::string_view name) {
    return name.ends_with(canaryDomain) &&
           (name.size() == canaryDomain.size() || name[name.size() - canaryDomain.size() - 1] == '.');
}

QueryDecision decideQuery(const BlocklistSet& blocked, ByteView query, std::span<std::uint8_t> replyBuffer,
                          std::string& nameScratch) {
    if (!extractQueryNameInto(query, nameScratch)) return QueryDecision::forward();
    std::size_t length = 0;
    if (isCanaryName(nameScratch)) {
        length = writeNameErrorResponse(query, replyBuffer);
    } else if (isBlocked(blocked, nameScratch)) {
        length = writeBlockedResponse(query, replyBuffer);
    } else {
        return QueryDecision::forward();
    }
    return length == 0 ? QueryDecision::drop() : QueryDecision::reply(length);
}

}  // namespace hushgate::proxy
