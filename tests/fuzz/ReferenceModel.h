#pragma once
// Plain, slow restatements of the proxy's text rules, written apart from the proxy's code so that a
// fuzz target can hold the fast implementation against them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::fuzz {

// Code points of well-formed UTF-8, or nothing.
inline std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            length = 1, cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += length;
    }
    return out;
}

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline bool isLineBreak(char32_t cp) {
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Tab and the space separators (Unicode category Zs).
inline bool isBlocklistSpace(char32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The entries of a blocklist file: split at every line break, trim, lower-case, keep non-empty lines
// that are not "#" comments. Nothing when the text is not UTF-8. A leading byte order mark is no text.
inline std::optional<std::set<std::string>> blocklistEntries(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto codePoints = decodeUtf8(text);
    if (!codePoints) return std::nullopt;
    std::set<std::string> entries;
    std::vector<std::vector<char32_t>> pieces(1);
    for (const char32_t cp : *codePoints) {
        if (isLineBreak(cp)) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(cp);
        }
    }
    for (const auto& piece : pieces) {
        std::size_t begin = 0;
        std::size_t end = piece.size();
        while (begin < end && isBlocklistSpace(piece[begin])) ++begin;
        while (end > begin && isBlocklistSpace(piece[end - 1])) --end;
        std::string entry;
        for (std::size_t i = begin; i < end; ++i) appendUtf8(entry, piece[i]);
        entry = lowerAscii(entry);
        if (!entry.empty() && entry.front() != '#') entries.insert(entry);
    }
    return entries;
}

// Blocked when the name is an entry or ends with "." and an entry: every entry is tried in turn.
inline bool isBlocked(const std::set<std::string>& entries, std::string_view name) {
    const std::string lower = lowerAscii(name);
    for (const std::string& entry : entries) {
        if (lower == entry) return true;
        if (lower.size() > entry.size() && lower.ends_with(entry) &&
            lower[lower.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// The first question's name: labels read as plain lengths, non-UTF-8 labels left out, lower-cased.
inline std::optional<std::string> queryName(const std::uint8_t* data, std::size_t size) {
    if (size < 13) return std::nullopt;
    std::string name;
    std::size_t cursor = 12;
    while (cursor < size && data[cursor] != 0) {
        const std::size_t length = data[cursor];
        if (cursor + 1 + length > size) return std::nullopt;
        const std::string_view label(reinterpret_cast<const char*>(data + cursor + 1), length);
        if (decodeUtf8(label)) {
            if (!name.empty()) name += '.';
            name += label;
        }
        cursor += 1 + length;
    }
    if (name.empty()) return std::nullopt;
    return lowerAscii(name);
}

// Offset just past the first question's QTYPE and QCLASS, or nothing when they are not all there.
inline std::optional<std::size_t> questionEnd(const std::uint8_t* data, std::size_t size) {
    if (size < 13) return std::nullopt;
    std::size_t cursor = 12;
    for (;;) {
        if (cursor >= size) break;
        const std::size_t length = data[cursor];
        cursor += 1 + length;
        if (length == 0) break;
    }
    if (cursor + 4 > size) return std::nullopt;
    return cursor + 4;
}

}  // namespace hushgate::fuzz
