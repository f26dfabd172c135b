/*
 * Encodes and decodes the small subset of DNS messages the benchmark tools exchange. buildQuery
 * turns a dotted name into a one-question query. writeFakeAnswer turns such a query into a reply
 * by copying its header and first question and appending at most one address record.
 * summarizeReply reads the ID, response code and first address out of a reply, so a reply from
 * writeFakeAnswer can be read back directly. All three walk the wire bytes through read16 and
 * skipName, which never follows compression pointers.
 */
#include "DnsWire.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace hushgate::bench {
namespace {

// The fixed header holds the ID, the flags and four 16-bit section counts, so the question always
// starts at offset 12.
constexpr std::size_t headerSize = 12;
constexpr std::array<std::uint8_t, 4> fakeV4 = {192, 0, 2, 1};
constexpr std::array<std::uint8_t, 16> fakeV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Big-endian read; callers check beforehand that both at and at + 1 lie inside the span.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Offset just past a (possibly compressed) name, or nothing when it runs off the end.
std::optional<std::size_t> skipName(std::span<const std::uint8_t> bytes, std::size_t at) {
    while (at < bytes.size()) {
        const std::uint8_t length = bytes[at];
        if (length == 0) {
            return at + 1;
        }
        // When the top two bits are set, the byte starts a compression pointer. A pointer is two
        // bytes long and ends the name; it is not followed.
        if ((length & 0xC0) == 0xC0) {
            return at + 2 <= bytes.size() ? std::optional(at + 2) : std::nullopt;
        }
        at += 1 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> buildQuery(std::uint16_t id, std::string_view name,
                                                    std::uint16_t qtype) {
    // Header: the ID big-endian, flags 0x0100 (only RD set), QDCOUNT 1 and all other counts 0.
    std::vector<std::uint8_t> query = {static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id),
                                       0x01,
                                       0x00,
                                       0,
                                       1,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > 63) {
            return std::nullopt;
        }
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    query.push_back(0);
    query.insert(query.end(),
                 {static_cast<std::uint8_t>(qtype >> 8), static_cast<std::uint8_t>(qtype), 0, 1});
    return query;
}

std::size_t writeFakeAnswer(std::span<const std::uint8_t> query, std::span<std::uint8_t> out) {
    if (query.size() <= headerSize) {
        return 0;
    }
    const auto nameEnd = skipName(query, headerSize);
    if (!nameEnd || *nameEnd + 4 > query.size()) {
        return 0;
    }
    const std::size_t questionEnd = *nameEnd + 4;
    const std::uint16_t qtype = read16(query, *nameEnd);
    // Worked size for an A query for "a.com": the name takes 7 bytes, so questionEnd is 12 + 7 + 4
    // = 23 and the reply is 23 + 12 + 4 = 39 bytes. AAAA gives 51, and any other type only 23.
    const std::size_t rdlength = qtype == typeA ? fakeV4.size() : qtype == typeAAAA ? fakeV6.size() : 0;
    const std::size_t size = questionEnd + (rdlength != 0 ? 12 + rdlength : 0);
    if (size > out.size()) {
        return 0;
    }
    // Copying the header and question keeps the query's ID and question unchanged; anything after
    // the first question is left out.
    std::memcpy(out.data(), query.data(), questionEnd);
    out[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x79));  // QR, keep opcode and RD
    out[3] = 0x80;                                                 // RA, NOERROR
    // One question (only the first is echoed), one answer or none.
    const std::array<std::uint8_t, 4> counts = {0, 1, 0, static_cast<std::uint8_t>(rdlength != 0 ? 1 : 0)};
    std::memcpy(out.data() + 4, counts.data(), counts.size());
    std::memset(out.data() + 8, 0, 4);  // no authority, no additional (EDNS dropped)
    if (rdlength != 0) {
        std::uint8_t* record = out.data() + questionEnd;
        // Answer record: the name as pointer 0xC00C to offset 12 (the question's name), the
        // query's type, class IN, a TTL of 60 seconds, then RDLENGTH.
        const std::array<std::uint8_t, 12> fixed = {0xC0,
                                                    0x0C,
                                                    static_cast<std::uint8_t>(qtype >> 8),
                                                    static_cast<std::uint8_t>(qtype),
                                                    0,
                                                    1,
                                                    0,
                                                    0,
                                                    0,
                                                    60,
                                                    0,
                                                    static_cast<std::uint8_t>(rdlength)};
        std::memcpy(record, fixed.data(), fixed.size());
        std::memcpy(record + fixed.size(), qtype == typeA ? fakeV4.data() : fakeV6.data(), rdlength);
    }
    return size;
}

std::optional<ReplySummary> summarizeReply(std::span<const std::uint8_t> reply) {
    // Only responses (QR bit set) with a full header are read.
    if (reply.size() < headerSize || (reply[2] & 0x80) == 0) {
        return std::nullopt;
    }
    ReplySummary summary;
    summary.id = read16(reply, 0);
    summary.rcode = reply[3] & 0x0F;
    std::size_t at = headerSize;
    // Questions are skipped unread. Here at may pass the end, and the answer loop's bound then
    // stops on it.
    for (std::uint16_t q = read16(reply, 4); q > 0; --q) {
        const auto end = skipName(reply, at);
        if (!end) {
            return std::nullopt;
        }
        at = *end + 4;
    }
    for (std::uint16_t a = read16(reply, 6); a > 0 && at < reply.size(); --a) {
        const auto end = skipName(reply, at);
        if (!end || *end + 10 > reply.size()) {
            return std::nullopt;
        }
        const std::uint16_t type = read16(reply, *end);
        // After the owner name come type, class (+2), TTL (+4) and RDLENGTH (+8), then the data at
        // +10.
        const std::uint16_t length = read16(reply, *end + 8);
        const std::size_t data = *end + 10;
        if (data + length > reply.size()) {
            return std::nullopt;
        }
        // Only an A with 4 data bytes or an AAAA with 16 counts; other records, such as CNAMEs,
        // are stepped over.
        if ((type == typeA && length == 4) || (type == typeAAAA && length == 16)) {
            std::array<char, INET6_ADDRSTRLEN> text{};
            inet_ntop(type == typeA ? AF_INET : AF_INET6, reply.data() + data, text.data(), text.size());
            summary.address = text.data();
            return summary;
        }
        at = data + length;
    }
    // Reached with address still empty when no matching record appeared or the answer count ran
    // past the end of the reply.
    return summary;
}

}  // namespace hushgate::bench
