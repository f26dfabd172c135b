#pragma once
// What the provider tells about the lists in force after each load attempt.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hushgate::proxy {

enum class ListKind { user, builtin, admin, subscription };
std::string_view listKindName(ListKind kind);

struct ListStatus {
    ListKind kind = ListKind::user;
    std::string name;  // the user's name, or the file's stem
    std::string path;
    std::size_t entries = 0;  // names of this list in force
    // When the entries in force were read; nothing when none ever were.
    std::optional<std::chrono::system_clock::time_point> loadedAt;
    std::string error;  // empty, or why the last attempt kept the previous entries
    bool enabled = true;
    friend bool operator==(const ListStatus&, const ListStatus&) = default;
};

struct BlocklistReport {
    std::vector<ListStatus> lists;
    std::size_t entries = 0;  // distinct names in the union
};

}  // namespace hushgate::proxy
