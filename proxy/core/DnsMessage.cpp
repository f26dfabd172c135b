/*
 * Reads the first question's name from a query datagram and writes the proxy's own replies to it.
 * Every reply goes through writeReply, which walks the question's labels to reach QTYPE, asks a
 * selector for a constant ReplyShape, and then writes the query's ID, the shape's flags and
 * counts, the copied question and the shape's answer bytes. No state is kept between calls.
 */
#include "DnsMessage.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "DomainName.h"

namespace hushgate::proxy {

namespace {

// The fixed parts of every reply, laid out once. Flags 0x8180: QR, RD, RA, RCODE 0; 0x8183: RCODE 3.
constexpr std::array<std::uint8_t, 16> answerA = {
    0xC0, 0x0C,              // name: pointer to the question's name at offset 12
    0x00, 0x01,              // TYPE A
    0x00, 0x01,              // CLASS IN
    0x00, 0x00, 0x00, 0x3C,  // TTL 60
    0x00, 0x04,              // RDLENGTH
    0x00, 0x00, 0x00, 0x00,  // 0.0.0.0
};
constexpr std::array<std::uint8_t, 28> answerAAAA = {
    0xC0, 0x0C, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x10,  // TYPE AAAA, RDLENGTH 16
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ::
};
static_assert(answerAAAA.size() == blockedAnswerMaxSize);

struct ReplyShape {
    std::array<std::uint8_t, 2> flags;
    std::array<std::uint8_t, 6> counts;  // ANCOUNT, NSCOUNT, ARCOUNT
    std::span<const std::uint8_t> answer;
};
// The answer's pointer to offset 12 holds because writeReply copies the question directly after
// the 12-byte header. Server failure uses flags 0x8182, which is RCODE 2.
constexpr ReplyShape addressReply{{0x81, 0x80}, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, answerA};
constexpr ReplyShape ipv6AddressReply{{0x81, 0x80}, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, answerAAAA};
constexpr ReplyShape nameErrorReply{{0x81, 0x83}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {}};
constexpr ReplyShape serverFailureReply{{0x81, 0x82}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {}};

// Type 65 gets a name error with no answer, and type 28 gets ::. Any other type, MX included, gets
// an A answer of 0.0.0.0.
constexpr const ReplyShape& replyShapeFor(std::uint16_t qtype) {
    if (qtype == dnsTypeHTTPS) return nameErrorReply;
    if (qtype == dnsTypeAAAA) return ipv6AddressReply;
    return addressReply;
}

}  // namespace

bool extractQueryNameInto(ByteView datagram, std::string& out) {
    out.clear();
    if (datagram.size() <= dnsHeaderSize) return false;
    const std::size_t size = datagram.size();
    std::size_t cursor = dnsHeaderSize;
    while (cursor < size) {
        const std::size_t length = datagram[cursor];
        if (length == 0) break;
        if (cursor + 1 + length > size) {
            out.clear();
            return false;
        }
        const ByteView label = datagram.subspan(cursor + 1, length);
        if (isValidUtf8(label)) {
            if (!out.empty()) out.push_back('.');
            appendLowerCase(out, std::string_view(reinterpret_cast<const char*>(label.data()), label.size()));
        }
        cursor += 1 + length;
    }
    return !out.empty();
}

std::optional<std::string> extractQueryName(ByteView datagram) {
    std::string name;
    if (!extractQueryNameInto(datagram, name)) return std::nullopt;
    return name;
}

namespace {

// The query's ID, QDCOUNT and first question under the shape's flags and counts, then its answer.
template <typename ShapeFor>
std::size_t writeReply(ByteView query, std::span<std::uint8_t> out, ShapeFor shapeFor) {
    const std::size_t size = query.size();
    if (size <= dnsHeaderSize) return 0;
    std::size_t cursor = dnsHeaderSize;
    while (cursor < size) {
        const std::size_t length = query[cursor];
        // After the zero length byte, cursor is the QTYPE offset. When the labels run off the end,
        // cursor passes size and the check below returns 0, so query[cursor] and query[cursor + 1]
        // are in range whenever they are read.
        cursor += 1 + length;
        if (length == 0) break;
    }
    const std::size_t questionEnd = cursor + 4;  // QTYPE and QCLASS
    if (questionEnd > size) return 0;

    const auto qtype = static_cast<std::uint16_t>((query[cursor] << 8) | query[cursor + 1]);
    const ReplyShape& shape = shapeFor(qtype);
    // Example: a query for example.com is 12 + 13 + 4 = 29 bytes, which gives a 57-byte AAAA
    // reply, a 45-byte A reply and a 29-byte type 65 reply. Bytes after the first question, such
    // as additional records, are not copied.
    const std::size_t total = questionEnd + shape.answer.size();
    if (out.size() < total) return 0;

    std::uint8_t* p = out.data();
    p = std::copy_n(query.data(), 2, p);  // ID
    p = std::copy(shape.flags.begin(), shape.flags.end(), p);
    p = std::copy_n(query.data() + 4, 2, p);  // QDCOUNT, as the client sent it
    p = std::copy(shape.counts.begin(), shape.counts.end(), p);
    p = std::copy(query.data() + dnsHeaderSize, query.data() + questionEnd, p);
    std::copy(shape.answer.begin(), shape.answer.end(), p);
    return total;
}

}  // namespace

std::size_t writeBlockedResponse(ByteView query, std::span<std::uint8_t> out) {
    return writeReply(query, out, replyShapeFor);
}

std::size_t writeNameErrorResponse(ByteView query, std::span<std::uint8_t> out) {
    return writeReply(query, out, [](std::uint16_t) -> const ReplyShape& { return nameErrorReply; });
}

std::size_t writeServerFailureResponse(ByteView query, std::span<std::uint8_t> out) {
    return writeReply(query, out, [](std::uint16_t) -> const ReplyShape& { return serverFailureReply; });
}

std::optional<std::vector<std::uint8_t>> makeBlockedResponse(ByteView query) {
    std::vector<std::uint8_t> reply(blockedResponseCapacity(query.size()));
    const std::size_t length = writeBlockedResponse(query, reply);
    if (length == 0) return std::nullopt;
    reply.resize(length);
    return reply;
}

}  // namespace hushgate::proxy
