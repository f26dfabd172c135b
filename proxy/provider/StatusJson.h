#pragma once
// The status file's text (version 1): what the running proxy tells other programs about itself and
// its lists. Pure: the caller supplies every fact and writes the text.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ListStatus.h"

namespace hushgate::proxy {

struct ProxyStatus {
    long pid = 0;
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point writtenAt;
    std::vector<std::string> listen;  // "127.0.0.1:53", "[::1]:53"
    std::string upstream;
    std::string canary;
    BlocklistReport lists;
};

std::string statusJson(const ProxyStatus& status);

// A JSON string literal for any bytes: quotes, backslashes and control characters escaped, and each
// byte that is not part of valid UTF-8 replaced by U+FFFD, so the document is always valid JSON.
std::string jsonString(std::string_view text);
// "2026-12-16T06:00:00Z", whole seconds, UTC.
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace hushgate::proxy
