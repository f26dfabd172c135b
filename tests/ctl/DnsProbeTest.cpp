/*
 * Tests for the DNS probe: the query builder's exact bytes, how replyRcode picks out a reply's
 * result code, and probeDns against a loopback responder that answers with a name error, a closed
 * port, and an address that cannot be parsed.
 */
#include "DnsProbe.h"

#include <gtest/gtest.h>

#include "LoopbackServers.h"

namespace hushgate::ctl {
namespace {

TEST(ProbeQuery, IsOneQuestionForTypeA) {
    // The whole datagram is compared byte for byte, so any change to the header flags, counts,
    // name encoding or question type shows up here.
    const std::vector<std::uint8_t> expected = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0, 0, 0, 0, 0, 3,
                                                'u',  's',  'e',  3,    'n', 'e', 't', 0, 0, 1, 0, 1};
    EXPECT_EQ(buildProbeQuery(0x1234, "use.net"), expected);
}

TEST(ProbeReply, CountsOnlyARepliesToItsOwnId) {
    std::vector<std::uint8_t> reply = buildProbeQuery(0x1234, "use.net");
    EXPECT_EQ(replyRcode(reply, 0x1234), std::nullopt);  // the query itself: no QR bit
    // Setting the QR bit turns the query into a reply; the low four bits of byte 3 then carry the
    // result code, so 0x83 reads back as 3.
    reply[2] |= 0x80;
    reply[3] = 0x83;
    EXPECT_EQ(replyRcode(reply, 0x1234), 3);
    EXPECT_EQ(replyRcode(reply, 0x4321), std::nullopt);
    // Eleven bytes is shorter than the 12-byte DNS header, so no result code can be read.
    EXPECT_EQ(replyRcode(std::span(reply.data(), 11), 0x1234), std::nullopt);
}

TEST(Probe, SeesAnNxdomainAnswerAndNoAnswer) {
    test::NameErrorResponder responder;
    EXPECT_TRUE(
        probeDns("127.0.0.1:" + std::to_string(responder.port()), "use-application-dns.net").nameError());
    // The port of a socket just closed: nothing answers there.
    std::uint16_t closed;
    {
        // The responder is destroyed at the end of this block, so its port is known to be closed
        // when probed below.
        test::NameErrorResponder gone;
        closed = gone.port();
    }
    // The short timeout keeps the test fast while waiting for an answer that never comes.
    EXPECT_FALSE(probeDns("127.0.0.1:" + std::to_string(closed), "use-application-dns.net",
                          std::chrono::milliseconds(300))
                     .answered);
    EXPECT_FALSE(probeDns("not an address", "use-application-dns.net").answered);
}

}  // namespace
}  // namespace hushgate::ctl
