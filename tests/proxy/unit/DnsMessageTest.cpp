/*
 * Checks the DNS helpers. extractQueryName and extractQueryNameInto read the first question's name
 * as lower-case dotted text. makeBlockedResponse and writeBlockedResponse build a reply that
 * copies the ID and the question, then appends an all-zero address answer or answers with a name
 * error. A byte-exact worked query fixes the reply layout, one parameter table covers short and
 * malformed datagrams, and another maps query types to answer kinds. Datagrams come from the fakes
 * helpers, where header() is 12 bytes, as the 40-byte case built from header() plus 28 bytes
 * shows.
 */
#include "DnsMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/DnsTestMessages.h"

namespace hushgate::proxy {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;
using testing::header;
using testing::query;

// Layout: ID 0x1234, flags 0x0100, QDCOUNT 1, other counts 0, then the labels 3/7/3 with a zero
// terminator, QTYPE 1 and QCLASS 1, 33 bytes in all.
const Bytes workedQuery = bytes({0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x03, 0x61, 0x64, 0x73, 0x07, 0x65, 0x78, 0x61, 0x6D, 0x70,
                                 0x6C, 0x65, 0x03, 0x63, 0x6F, 0x6D, 0x00, 0x00, 0x01, 0x00, 0x01});

TEST(DnsMessage, WorkedExampleAddressReply) {
    EXPECT_EQ(extractQueryName(workedQuery), "ads.example.com");
    // Expected reply: the 0x8180 flags and ANCOUNT 1 replace the query's values, the question is
    // echoed, then pointer C0 0C, type 1, class 1, TTL 0x3C = 60, RDLENGTH 4 and four zero bytes,
    // 33 + 16 = 49 bytes.
    const Bytes expected = bytes(
        {0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x61, 0x64, 0x73, 0x07,
         0x65, 0x78, 0x61, 0x6D, 0x70, 0x6C, 0x65, 0x03, 0x63, 0x6F, 0x6D, 0x00, 0x00, 0x01, 0x00, 0x01, 0xC0,
         0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(makeBlockedResponse(workedQuery), expected);
}

TEST(DnsMessage, WorkedExampleType65IsNameErrorWithoutAnswer) {
    Bytes q = workedQuery;
    // Offset 30 is the low byte of QTYPE, after the 12-byte header and the 17-byte name plus one
    // byte, so the type becomes 0x41 = 65.
    q[30] = 0x41;
    Bytes expected = q;
    // For this type the reply has the same size as the query: only the flags change, to 0x8183,
    // whose low nibble 3 is a name error, and ANCOUNT stays 0.
    expected[2] = 0x81;
    expected[3] = 0x83;
    EXPECT_EQ(makeBlockedResponse(q), expected);
}

// An empty name or replySize means that extractQueryName or makeBlockedResponse is expected to
// give nothing for this datagram.
struct MalformedCase {
    const char* label;
    Bytes datagram;
    std::optional<std::string> name;
    std::optional<std::size_t> replySize;
};

// 0xC0 at offset 12 is a label of 192 bytes, which runs past the end of a 40-byte datagram.
Bytes fortyBytesWithC0At12() {
    // 12-byte header plus 28 bytes gives 40, so a 192-byte label at offset 12 cannot fit.
    Bytes d = concat(header(), Bytes(28, 'a'));
    d[12] = 0xC0;
    return d;
}

class DnsMessageFailureTable : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(DnsMessageFailureTable, NameAndReply) {
    const MalformedCase& c = GetParam();
    EXPECT_EQ(extractQueryName(c.datagram), c.name);
    const auto reply = makeBlockedResponse(c.datagram);
    // Presence is checked first so that the size comparison below never dereferences an empty
    // optional.
    ASSERT_EQ(reply.has_value(), c.replySize.has_value());
    if (reply) {
        EXPECT_EQ(reply->size(), *c.replySize);
    }
}

// The rows show that a reply needs a complete name plus four bytes of type and class, while a name
// does not. The root name yields no name but still gets a 16-byte answer (17 + 16). A missing
// terminator or a short tail keeps the name but gives no reply. Invalid UTF-8 labels drop out of
// the name without blocking the reply, for example 27 + 16 for the 27-byte datagram.
INSTANTIATE_TEST_SUITE_P(
    Rows, DnsMessageFailureTable,
    ::testing::Values(
        MalformedCase{"headerOnly", header(), std::nullopt, std::nullopt},
        MalformedCase{"shortHeader", bytes({0x12, 0x34, 0x01}), std::nullopt, std::nullopt},
        MalformedCase{"rootNameWithTypeAndClass", concat(header(), bytes({0, 0, 1, 0, 1})), std::nullopt,
                      17 + 16},
        MalformedCase{"rootNameAlone", concat(header(), bytes({0})), std::nullopt, std::nullopt},
        MalformedCase{"labelPastEnd", concat(header(), bytes({3, 'c', 'o', 'm', 9, 'a', 'b'})), std::nullopt,
                      std::nullopt},
        MalformedCase{"noZeroByte", concat(header(), bytes({3, 'a', 'b', 'c', 3, 'c', 'o', 'm'})), "abc.com",
                      std::nullopt},
        MalformedCase{"fewerThanFourAfterName", concat(header(), bytes({3, 'c', 'o', 'm', 0, 0, 1, 0})),
                      "com", std::nullopt},
        MalformedCase{"nonUtf8LabelLeftOut",
                      concat(header(), bytes({3, 'a', 'b', 'c', 1, 0xFF, 3, 'c', 'o', 'm', 0, 0, 1, 0, 1})),
                      "abc.com", 27 + 16},
        MalformedCase{"onlyNonUtf8Labels", concat(header(), bytes({2, 0xC0, 0x80, 0, 0, 1, 0, 1})),
                      std::nullopt, 20 + 16},
        MalformedCase{"compressionByteIsALength", fortyBytesWithC0At12(), std::nullopt, std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(DnsMessage, NamesAreLowerCasedAsciiOnly) {
    // The labels hold mixed-case ASCII, so the expected lower-case name shows that each letter
    // folds.
    const Bytes q = concat(header(), bytes({3,    0x41, 0x64, 0x53, 7,    0x45, 0x78, 0x61, 0x6D, 0x70, 0x6C,
                                            0x65, 3,    0x43, 0x4F, 0x4D, 0,    0,    1,    0,    1}));
    EXPECT_EQ(extractQueryName(q), "ads.example.com");
    // Multi-byte characters stay as sent: only ASCII letters fold.
    EXPECT_EQ(extractQueryName(query("\xC3\x89X.COM")), "\xC3\x89x.com");
}

TEST(DnsMessage, InvalidUtf8LabelsAreLeftOutWithTheirSeparator) {
    for (const Bytes& bad : {bytes({0xFF}), bytes({0xC0, 0x80}), bytes({0xED, 0xA0, 0x80}),
                             bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xE2, 0x80}), bytes({0x80})}) {
        // The label length byte is taken from the bad sequence, so each malformed label is framed
        // correctly between "abc" and "com".
        Bytes q = concat(header(), bytes({3, 'a', 'b', 'c', static_cast<int>(bad.size())}));
        q = concat(concat(q, bad), bytes({3, 'c', 'o', 'm', 0, 0, 1, 0, 1}));
        EXPECT_EQ(extractQueryName(q), "abc.com");
    }
    // Valid multi-byte UTF-8 in a label is kept as sent.
    EXPECT_EQ(extractQueryName(query("caf\xC3\xA9.fr")), "caf\xC3\xA9.fr");
}

TEST(DnsMessage, DotInsideALabelReadsAsASeparator) {
    // A raw '.' byte in a label is copied through, so it can't be told apart from a label boundary
    // in the result.
    EXPECT_EQ(extractQueryName(concat(header(), bytes({3, 'a', '.', 'b', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1}))),
              "a.b.com");
}

TEST(DnsMessage, NameBufferIsClearedWhenAbsent) {
    std::string name = "left over";
    // On failure the output string is emptied, not left holding its earlier contents.
    EXPECT_FALSE(extractQueryNameInto(header(), name));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(extractQueryNameInto(query("a.example.com"), name));
    // After a successful call, a later failure (a length of 9 with only one byte left) still
    // clears the buffer.
    EXPECT_FALSE(extractQueryNameInto(concat(header(), bytes({3, 'c', 'o', 'm', 9, 'x'})), name));
    EXPECT_TRUE(name.empty());
}

struct ReplyKindCase {
    std::uint16_t qtype;
    // answerSize is the number of bytes the reply adds after the echoed question: 16 for a 4-byte
    // address, 28 for a 16-byte one.
    std::uint16_t answerType;  // 0: no answer
    std::size_t answerSize;
};

class DnsMessageReplyKinds : public ::testing::TestWithParam<ReplyKindCase> {};

TEST_P(DnsMessageReplyKinds, AnswerFollowsTheQuestion) {
    const ReplyKindCase& c = GetParam();
    const Bytes q = query("ads.example.com", {.qtype = c.qtype});
    const auto reply = makeBlockedResponse(q);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), q.size() + c.answerSize);
    EXPECT_TRUE(std::equal(q.begin() + 12, q.end(), reply->begin() + 12));  // question echoed as sent
    // Byte 3 carries RCODE: 0x83 for the name-error case, 0x80 when an answer is present. Byte 7
    // is the low byte of ANCOUNT.
    EXPECT_EQ((*reply)[3], c.answerType == 0 ? 0x83 : 0x80);
    EXPECT_EQ((*reply)[7], c.answerType == 0 ? 0 : 1);
    if (c.answerType == 0) return;
    const Bytes answer(reply->begin() + static_cast<long>(q.size()), reply->end());
    // Only AAAA (28) gets a 16-byte zero address; every other type with an answer gets a 4-byte
    // one.
    const std::uint8_t rdLength = c.answerType == 28 ? 16 : 4;
    // The answer uses pointer 0xC00C to offset 12, where the question name starts, class 1 and TTL
    // 60.
    Bytes expected = bytes({0xC0, 0x0C, 0, c.answerType, 0, 1, 0, 0, 0, 60, 0, rdLength});
    expected.resize(12 + rdLength, 0);
    EXPECT_EQ(answer, expected);
}

// The rows show the mapping: type 28 gets AAAA, type 65 gets a name error with no answer, and 1,
// 15, 16, 5 and 255 all get an A record.
INSTANTIATE_TEST_SUITE_P(Types, DnsMessageReplyKinds,
                         ::testing::Values(ReplyKindCase{1, 1, 16}, ReplyKindCase{28, 28, 28},
                                           ReplyKindCase{65, 0, 0}, ReplyKindCase{15, 1, 16},
                                           ReplyKindCase{16, 1, 16}, ReplyKindCase{5, 1, 16},
                                           ReplyKindCase{255, 1, 16}),
                         [](const auto& row) { return "qtype" + std::to_string(row.param.qtype); });

TEST(DnsMessage, ClassChIsEchoedAndTheAnswerIsIn) {
    const Bytes q = query("ads.example.com", {.qclass = 3});
    const auto reply = makeBlockedResponse(q);
    ASSERT_TRUE(reply);
    // The question's class (3) is echoed unchanged, while the answer's class, five bytes into the
    // answer, is fixed at 1.
    EXPECT_EQ((*reply)[q.size() - 1], 3);  // QCLASS of the echoed question
    EXPECT_EQ((*reply)[q.size() + 5], 1);  // CLASS of the answer
}

TEST(DnsMessage, FlagsAreFixedAndIdIsCopied) {
    // RD is clear in the query, yet the reply still has 0x81 in byte 2, so the flags are not
    // derived from the query's flags.
    const Bytes q = query("ads.example.com", {.id = 0xBEEF, .flags = 0x0000});  // RD clear
    const auto reply = makeBlockedResponse(q);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0xBE);
    EXPECT_EQ((*reply)[1], 0xEF);
    EXPECT_EQ((*reply)[2], 0x81);
    EXPECT_EQ((*reply)[3], 0x80);
}

TEST(DnsMessage, OnlyTheFirstOfTwoQuestionsIsEchoed) {
    const Bytes first = query("ads.example.com", {.qdcount = 2});
    const Bytes second = bytes({3, 'f', 'o', 'o', 0, 0, 28, 0, 1});
    const auto reply = makeBlockedResponse(concat(first, second));
    ASSERT_TRUE(reply);
    // The second question is dropped from the reply, which is only the first question plus one
    // 16-byte answer.
    ASSERT_EQ(reply->size(), first.size() + 16);
    EXPECT_EQ((*reply)[5], 2);                 // QDCOUNT copied unchanged
    EXPECT_EQ((*reply)[first.size()], 0xC0);   // answer right after the first question
    EXPECT_EQ((*reply)[first.size() + 3], 1);  // of type A, from the first question
}

TEST(DnsMessage, WriteNeedsRoomForTheWholeReply) {
    // One byte short of the 49-byte reply: writeBlockedResponse returns 0 and writes nothing
    // usable.
    std::vector<std::uint8_t> buffer(workedQuery.size() + 15);
    EXPECT_EQ(writeBlockedResponse(workedQuery, buffer), 0u);
    buffer.resize(workedQuery.size() + 16);
    // With exactly 33 + 16 bytes of room, the write succeeds and returns the reply length.
    EXPECT_EQ(writeBlockedResponse(workedQuery, buffer), 49u);
}

}  // namespace
}  // namespace hushgate::proxy
