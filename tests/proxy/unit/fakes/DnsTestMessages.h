/*
 * Builds raw DNS query bytes for tests: a 12-byte header of six big-endian 16-bit fields,
 * optionally followed by one question whose name is split into length-prefixed labels.
 */
#pragma once
// Builders for DNS query bytes in tests.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace hushgate::proxy::testing {

using Bytes = std::vector<std::uint8_t>;

// Each int keeps only its low 8 bits, so 256 becomes 0.
inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    out.reserve(values.size());
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Big-endian: 0x1234 appends 0x12, then 0x34.
inline void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

struct QueryFields {
    std::uint16_t id = 0x1234;
    std::uint16_t flags = 0x0100;  // RD
    std::uint16_t qdcount = 1;
    std::uint16_t qtype = 1;
    std::uint16_t qclass = 1;
};

// The header and one question for `name` (labels split at "."), terminated by a zero byte.
inline Bytes query(std::string_view name, QueryFields fields = {}) {
    Bytes out;
    appendU16(out, fields.id);
    appendU16(out, fields.flags);
    appendU16(out, fields.qdcount);
    // ANCOUNT, NSCOUNT and ARCOUNT, all zero.
    for (int i = 0; i < 3; ++i) appendU16(out, 0);
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    out.push_back(0);
    appendU16(out, fields.qtype);
    appendU16(out, fields.qclass);
    return out;
}

// Header only, with flags fixed to RD and no question, even though qdcount defaults to 1.
inline Bytes header(std::uint16_t id = 0x1234, std::uint16_t qdcount = 1) {
    Bytes out;
    appendU16(out, id);
    appendU16(out, 0x0100);
    appendU16(out, qdcount);
    for (int i = 0; i < 3; ++i) appendU16(out, 0);
    return out;
}

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace hushgate::proxy::testing
