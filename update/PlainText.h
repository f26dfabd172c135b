#pragma once
// Small text rules shared by the fetcher and hushgatectl.
#include <cstddef>
#include <string>
#include <string_view>

namespace hushgate::update {

// ASCII case-insensitive prefix test; `prefix` is lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Calls `onLine` with each line of `text`, without its "\n"; a last line without one counts too.
template <class OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        onLine(text.substr(start, end - start));
        start = end + 1;
    }
}

// Text from a server or a command line as it may be shown on a terminal: bytes outside printable ASCII
// become \xNN, so nothing in it can act on the terminal. At most `maxBytes` of the text, then "…".
std::string escapedText(std::string_view text, std::size_t maxBytes);

}  // namespace hushgate::update
