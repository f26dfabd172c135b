#include "QueryDecision.h"

#include <gtest/gtest.h>

#include "BlocklistSet.h"
#include "DnsMessage.h"
#include "fakes/DnsTestMessages.h"

namespace hushgate::proxy {
namespace {

using testing::Bytes;
using testing::query;

struct DecisionCase {
    const char* label;
    Bytes query;
    QueryDecision::Action action;
};

class QueryDecisions : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(QueryDecisions, AgainstOneEntry) {
    const auto set = BlocklistSet::parse("example.com\n");
    std::vector<std::uint8_t> reply(blockedResponseCapacity(GetParam().query.size()));
    std::string scratch;
    const QueryDecision decision = decideQuery(*set, GetParam().query, reply, scratch);
    EXPECT_EQ(decision.action, GetParam().action);
    if (decision.action == QueryDecision::Action::reply) {
        reply.resize(decision.replyLength);
        EXPECT_EQ(reply, makeBlockedResponse(GetParam().query));
    }
}

Bytes cutShort(Bytes b) {
    b.resize(b.size() - 4);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QueryDecisions,
    ::testing::Values(
        DecisionCase{"notListed", query("example.org"), QueryDecision::Action::forward},
        DecisionCase{"listed", query("www.Example.com"), QueryDecision::Action::reply},
        DecisionCase{"listedAAAA", query("example.com", {.qtype = 28}), QueryDecision::Action::reply},
        DecisionCase{"listedButCutShort", cutShort(query("example.com")), QueryDecision::Action::drop},
        DecisionCase{"noName", testing::header(), QueryDecision::Action::forward},
        DecisionCase{"rootName", testing::concat(testing::header(), Bytes{0, 0, 1, 0, 1}),
                     QueryDecision::Action::forward}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace hushgate::proxy
