#include "QueryDecision.h"

#include "BlocklistSet.h"
#include "DnsMessage.h"

namespace hushgate::proxy {

QueryDecision decideQuery(const BlocklistSet& blocked, ByteView query, std::span<std::uint8_t> replyBuffer,
                          std::string& nameScratch) {
    if (!extractQueryNameInto(query, nameScratch) || !isBlocked(blocked, nameScratch)) {
        return QueryDecision::forward();
    }
    const std::size_t length = writeBlockedResponse(query, replyBuffer);
    return length == 0 ? QueryDecision::drop() : QueryDecision::reply(length);
}

}  // namespace hushgate::proxy
