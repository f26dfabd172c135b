/*
 * Case-insensitive ASCII prefix matching, and escaping of text from a server or command line
 * before it reaches a terminal.
 */
#include "PlainText.h"

namespace hushgate::update {

// Only text's letters are folded, so prefix must already be lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string escapedText(std::string_view text, std::size_t maxBytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Cut by bytes, so a multibyte character may be split, but each of its bytes is escaped
    // anyway: "é" becomes "\xc3\xa9".
    for (const char c : text.substr(0, maxBytes)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    if (text.size() > maxBytes) out += "…";
    return out;
}

}  // namespace hushgate::update
