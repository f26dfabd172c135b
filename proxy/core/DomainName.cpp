/*
 * Holds the byte-level text rules shared by query names and blocklist files: ASCII lower-casing,
 * strict UTF-8 validation, trimming of space separators, and the line filter. blocklistEntries
 * chains them. It drops a byte order mark and rejects text that is not valid UTF-8 before
 * splitting, since the splitter requires valid UTF-8. It then trims, filters and lower-cases each
 * piece.
 */
#include "DomainName.h"

#include <cstring>

namespace hushgate::proxy {

// Grows the string once and writes in place after its current contents.
void appendLowerCase(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* dst = out.data() + start;
    for (char c : text) *dst++ = lowerCaseByte(c);
}

std::string lowerCase(std::string_view text) {
    std::string out;
    appendLowerCase(out, text);
    return out;
}

namespace {

bool validUtf8(const unsigned char* p, const unsigned char* end) {
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (p < end) {
        // Plain ASCII eight bytes at a time: blocklists and names are almost all ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // A set high bit means some byte is not ASCII. p is not advanced, so the byte loop
            // below starts at that word's first byte.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
        } else if (b < 0xC2) {  // stray continuation byte, or an overlong two-byte form
            return false;
        } else if (b < 0xE0) {
            if (end - p < 2 || !continuation(p[1])) return false;
            p += 2;
        } else if (b < 0xF0) {
            if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
            // E0 with a second byte below A0 encodes a code point under U+0800, which already fits
            // in two bytes.
            if (b == 0xE0 && p[1] < 0xA0) return false;   // overlong
            if (b == 0xED && p[1] >= 0xA0) return false;  // UTF-16 surrogate
            p += 3;
        } else if (b < 0xF5) {
            if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
                return false;
            if (b == 0xF0 && p[1] < 0x90) return false;   // overlong
            if (b == 0xF4 && p[1] >= 0x90) return false;  // past U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Zs characters of more than one byte, in UTF-8.
bool isWideSpaceSeparator(const unsigned char* p, std::size_t length) {
    if (length == 2) return p[0] == 0xC2 && p[1] == 0xA0;  // U+00A0
    if (length != 3) return false;
    if (p[0] == 0xE1) return p[1] == 0x9A && p[2] == 0x80;  // U+1680
    if (p[0] == 0xE3) return p[1] == 0x80 && p[2] == 0x80;  // U+3000
    if (p[0] != 0xE2) return false;
    // Example: E2 80 85 (U+2005) passes the range test, and E2 80 AF matches U+202F.
    if (p[1] == 0x80) return p[2] <= 0x8A ? p[2] >= 0x80 : p[2] == 0xAF;  // U+2000-U+200A, U+202F
    return p[1] == 0x81 && p[2] == 0x9F;                                  // U+205F
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    return validUtf8(p, p + text.size());
}

bool isValidUtf8(ByteView bytes) {
    return validUtf8(bytes.data(), bytes.data() + bytes.size());
}

std::string_view trimBlocklistSpace(std::string_view piece) {
    const auto* begin = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* end = begin + piece.size();
    while (begin < end) {
        // Two-byte separators start with C2 and three-byte ones with E1, E2 or E3, so the two
        // tests never match the same bytes. A piece made only of spaces trims to empty and is then
        // dropped by isKeptBlocklistLine.
        if (*begin == ' ' || *begin == '\t') {
            ++begin;
        } else if (end - begin >= 2 && isWideSpaceSeparator(begin, 2)) {
            begin += 2;
        } else if (end - begin >= 3 && isWideSpaceSeparator(begin, 3)) {
            begin += 3;
        } else {
            break;
        }
    }
    // Valid UTF-8 lets the tail be matched from the end: a continuation byte never starts a character.
    while (begin < end) {
        if (end[-1] == ' ' || end[-1] == '\t') {
            --end;
        } else if (end - begin >= 2 && isWideSpaceSeparator(end - 2, 2)) {
            end -= 2;
        } else if (end - begin >= 3 && isWideSpaceSeparator(end - 3, 3)) {
            end -= 3;
        } else {
            break;
        }
    }
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

bool isKeptBlocklistLine(std::string_view trimmed) {
    // Only a "#" at the start of the trimmed line makes a comment, so "ads.example # note" is kept
    // whole.
    return !trimmed.empty() && trimmed.front() != '#';
}

std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// Example: a BOM then "Ads.Example\r\n# x\n" splits into "Ads.Example", "", "# x" and "", and
// yields only "ads.example". Duplicate lines stay duplicated.
std::optional<std::vector<std::string>> blocklistEntries(std::string_view text) {
    text = withoutByteOrderMark(text);
    if (!isValidUtf8(text)) return std::nullopt;
    std::vector<std::string> entries;
    forEachBlocklistPiece(text, [&](std::string_view piece) {
        const std::string_view trimmed = trimBlocklistSpace(piece);
        if (isKeptBlocklistLine(trimmed)) entries.push_back(lowerCase(trimmed));
    });
    return entries;
}

}  // namespace hushgate::proxy
