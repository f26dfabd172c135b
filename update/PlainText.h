#pragma once
// Small text rules shared by the fetcher and hushgatectl.
#include <cstddef>
#include <string>
#include <string_view>

namespace hushgate::update {

// ASCII case-insensitive prefix test; `prefix` is lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Text from a server or a command line as it may be shown on a terminal: bytes outside printable ASCII
// become \xNN, so nothing in it can act on the terminal. At most `maxBytes` of the text, then "…".
std::string escapedText(std::string_view text, std::size_t maxBytes);

}  // namespace hushgate::update
