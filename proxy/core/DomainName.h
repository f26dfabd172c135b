#pragma once
// The one text rule shared by query names and blocklist entries, and the blocklist's line rules.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ByteView.h"

namespace hushgate::proxy {

// The single lower-casing rule for names and entries: ASCII A-Z become a-z, every other byte stays as it
// is. Bytes of multi-byte UTF-8 sequences are never ASCII letters, so text stays valid UTF-8, and a name
// and an entry that differ only in non-ASCII case stay different (as DNS itself treats them).
constexpr char lowerCaseByte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
void appendLowerCase(std::string& out, std::string_view text);
std::string lowerCase(std::string_view text);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);
bool isValidUtf8(ByteView bytes);

// Blocklist line rules. A piece ends at every line-break character (U+000A-U+000D, U+0085, U+2028,
// U+2029) on its own, so CR LF leaves an empty piece between its two characters.
std::string_view trimBlocklistSpace(std::string_view piece);  // tab and every Zs space separator
bool isKeptBlocklistLine(std::string_view trimmed);           // non-empty, not a "#" comment

// Calls onPiece(std::string_view) for every piece of `text`, in order. `text` must be valid UTF-8.
template <class OnPiece>
void forEachBlocklistPiece(std::string_view text, OnPiece&& onPiece);

// Drops a leading UTF-8 byte order mark, which a UTF-8 decoder reads as a signature, not as text.
std::string_view withoutByteOrderMark(std::string_view text);

// The lower-cased entries of a blocklist file in file order, duplicates kept; absent when the text is
// not valid UTF-8 (the file cannot be read).
std::optional<std::vector<std::string>> blocklistEntries(std::string_view text);

namespace detail {
// True when no byte of the eight at p can start a line break: none is below 0x0E or above 0x7F.
inline bool wordHasNoLineBreak(const unsigned char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (((word - ones * 0x0E) & ~word) | word) & highBits ? false : true;
}

// Length of the line-break character starting at p (0 when there is none). `end` bounds the read.
inline std::size_t lineBreakLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = *p;
    if (b >= 0x0A && b <= 0x0D) return 1;
    if (b == 0xC2) return (end - p >= 2 && p[1] == 0x85) ? 2 : 0;
    if (b == 0xE2) return (end - p >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) ? 3 : 0;
    return 0;
}
}  // namespace detail

template <class OnPiece>
void forEachBlocklistPiece(std::string_view text, OnPiece&& onPiece) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* start = begin;
    for (const auto* p = begin; p < end;) {
        // Domain text is mostly plain ASCII between breaks: skip it a word at a time.
        while (end - p >= 8 && detail::wordHasNoLineBreak(p)) p += 8;
        if (p == end) break;
        const unsigned char b = *p;
        // Only these bytes can start a line break; everything else is skipped with one compare.
        if ((b > 0x0D && b != 0xC2 && b != 0xE2) || b < 0x0A) {
            ++p;
            continue;
        }
        const std::size_t breakLength = detail::lineBreakLength(p, end);
        if (breakLength == 0) {
            ++p;
            continue;
        }
        onPiece(std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)));
        p += breakLength;
        start = p;
    }
    onPiece(std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace hushgate::proxy
