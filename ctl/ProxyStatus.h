#pragma once
// The proxy's published state (/run/hushgate/status.json, version 1), read without I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::ctl {

struct ListStatus {
    std::string kind;  // "user", "builtin", "admin" or "subscription"
    std::string name;
    std::string path;
    std::uint64_t entries = 0;
    std::string loadedAt;
    std::string error;  // "" when the last load worked
    bool enabled = true;
    friend bool operator==(const ListStatus&, const ListStatus&) = default;
};

struct ProxyStatus {
    std::int64_t pid = 0;
    std::string startedAt;
    std::string writtenAt;
    std::vector<std::string> listen;
    std::string upstream;
    std::string canary;
    std::uint64_t entries = 0;
    std::vector<ListStatus> lists;
};

// Absent when the text is not a version 1 status file.
std::optional<ProxyStatus> parseProxyStatus(std::string_view text);

}  // namespace hushgate::ctl
