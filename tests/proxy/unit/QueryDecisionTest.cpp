/*
 * Checks decideQuery, which reads one DNS query against a BlocklistSet and answers forward, reply
 * or drop, writing any reply into a buffer the caller sizes. Each row builds query bytes with the
 * DnsTestMessages builders and sizes the buffer with blockedResponseCapacity. On reply, the buffer
 * is trimmed to replyLength before it is compared. One suite checks ordinary list entries against
 * makeBlockedResponse. The other checks the use-application-dns.net canary, which gets a name
 * error whatever the list holds.
 */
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
    // Only a reply fills the buffer, and its bytes are compared only up to replyLength.
    if (decision.action == QueryDecision::Action::reply) {
        reply.resize(decision.replyLength);
        EXPECT_EQ(reply, makeBlockedResponse(GetParam().query));
    }
}

// Dropping the last 4 bytes of a one-question query removes QTYPE and QCLASS, so the name stays
// whole but the question is short.
Bytes cutShort(Bytes b) {
    b.resize(b.size() - 4);
    return b;
}

// A bare header whose QDCOUNT claims a question it lacks is forwarded, not dropped. So is the root
// name, a single zero byte followed by type and class 1. The cut-short listed name, by contrast,
// is dropped.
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

// --- The canary ---

// A name error built here from the query alone: its ID, flags 0x8183, its QDCOUNT, no records, and its
// first question.
Bytes nameError(const Bytes& q, std::size_t questionEnd) {
    // Bytes 0–1 (ID) and 4–5 (QDCOUNT) are copied from the query, and ANCOUNT, NSCOUNT and ARCOUNT
    // are all zero.
    Bytes out = {q[0], q[1], 0x81, 0x83, q[4], q[5], 0, 0, 0, 0, 0, 0};
    // Bytes 12 up to questionEnd are the question, so a smaller end leaves out whatever follows
    // it.
    out.insert(out.end(), q.begin() + 12, q.begin() + static_cast<long>(questionEnd));
    return out;
}

struct CanaryCase {
    const char* label;
    Bytes query;
    QueryDecision::Action action;
};

class CanaryDecisions : public ::testing::TestWithParam<CanaryCase> {};

// The list names the canary too, and a name error still wins over its 0.0.0.0 answer.
TEST_P(CanaryDecisions, NameErrorForTheCanaryAndBelowWhateverTheList) {
    // Runs once with an empty list and once with a list naming the canary and example.com; the
    // expected action and bytes are the same both times.
    for (const char* list : {"", "use-application-dns.net\nexample.com\n"}) {
        const auto set = BlocklistSet::parse(list);
        const Bytes& q = GetParam().query;
        std::vector<std::uint8_t> reply(blockedResponseCapacity(q.size()));
        std::string scratch;
        const QueryDecision decision = decideQuery(*set, q, reply, scratch);
        EXPECT_EQ(decision.action, GetParam().action) << "list: " << list;
        if (decision.action == QueryDecision::Action::reply) {
            reply.resize(decision.replyLength);
            // These queries have no trailer, so the whole query is the question and q.size() is
            // its end.
            EXPECT_EQ(reply, nameError(q, q.size()));
        }
    }
}

// Leaves the name's labels running to the end of the buffer with no terminator.
Bytes withoutEnd(Bytes q) {
    q.resize(q.size() - 5);  // the name's zero byte, QTYPE and QCLASS
    return q;
}

Bytes withTrailer(Bytes q) {
    return testing::concat(std::move(q), Bytes{0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 0});  // an OPT record
}

// The canary matches as the whole name or as a suffix at a label boundary, for every type and
// class tried. A look-alike name, the canary used as a prefix, its parent alone and another
// top-level name are all forwarded.
INSTANTIATE_TEST_SUITE_P(
    Rows, CanaryDecisions,
    ::testing::Values(
        CanaryCase{"exactA", query("use-application-dns.net"), QueryDecision::Action::reply},
        CanaryCase{"mixedCaseAAAA", query("Use-Application-DNS.NET", {.qtype = 28}),
                   QueryDecision::Action::reply},
        CanaryCase{"belowTXT", query("a.b.use-application-dns.net", {.qtype = 16}),
                   QueryDecision::Action::reply},
        CanaryCase{"HTTPS", query("use-application-dns.net", {.qtype = 65}), QueryDecision::Action::reply},
        CanaryCase{"ANY", query("use-application-dns.net", {.qtype = 255}), QueryDecision::Action::reply},
        CanaryCase{"classCH", query("use-application-dns.net", {.qclass = 3}), QueryDecision::Action::reply},
        CanaryCase{"notALabelBoundary", query("notuse-application-dns.net"), QueryDecision::Action::forward},
        CanaryCase{"canaryAsAPrefix", query("use-application-dns.net.example.org"),
                   QueryDecision::Action::forward},
        CanaryCase{"parentOnly", query("application-dns.net"), QueryDecision::Action::forward},
        CanaryCase{"otherTopLevel", query("use-application-dns.org"), QueryDecision::Action::forward},
        // Malformed the ways any blocked query can be: the same drop.
        CanaryCase{"cutShort", cutShort(query("use-application-dns.net")), QueryDecision::Action::drop},
        CanaryCase{"halfAType", testing::concat(cutShort(query("use-application-dns.net")), Bytes{0, 0}),
                   QueryDecision::Action::drop},
        CanaryCase{"noEndOfName", withoutEnd(query("use-application-dns.net")), QueryDecision::Action::drop}),
    [](const auto& row) { return std::string(row.param.label); });

// The list is empty here, so any reply comes from the canary rule alone.
TEST(CanaryDecision, RecordsAfterTheQuestionAreLeftOut) {
    const auto set = BlocklistSet::parse("");
    const Bytes plain = query("use-application-dns.net");
    const Bytes q = withTrailer(plain);
    std::vector<std::uint8_t> reply(blockedResponseCapacity(q.size()));
    std::string scratch;
    const QueryDecision decision = decideQuery(*set, q, reply, scratch);
    ASSERT_EQ(decision.action, QueryDecision::Action::reply);
    reply.resize(decision.replyLength);
    // The expected name error stops at plain.size(), the end of the question, so the appended
    // record is not echoed.
    EXPECT_EQ(reply, nameError(q, plain.size()));
}

}  // namespace
}  // namespace hushgate::proxy
