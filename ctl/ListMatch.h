#pragma once
// Which entry of which list blocks a name: the proxy's own matching, list by list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BlocklistSet.h"
#include "ProxyStatus.h"
#include "SystemPaths.h"

namespace hushgate::ctl {

struct ListSource {
    std::string kind;  // "user", "builtin", "admin", "subscription"
    std::string name;
    std::string path;
    bool enabled = true;
    friend bool operator==(const ListSource&, const ListSource&) = default;
};

struct ListHit {
    ListSource list;
    std::string entry;
};

struct CheckResult {
    std::string name;  // as the proxy compares it
    bool canary = false;
    std::vector<ListHit> hits;                                   // every enabled list that blocks it
    std::vector<ListHit> offHits;                                // lists that would, but are off
    std::vector<std::pair<ListSource, std::string>> unreadable;  // list and why
    bool blocked() const { return canary || !hits.empty(); }
};

// The entry that makes isBlocked(set, name) true: the name itself or its nearest parent. Absent when none.
std::optional<std::string> matchingEntry(const proxy::BlocklistSet& set, std::string_view name);

// The canary rule: the name or any name below it.
bool isCanaryName(std::string_view name, std::string_view canary);

// The lists a running proxy reports.
std::vector<ListSource> listsFromStatus(const ProxyStatus& status);
// The system lists on disk, for when the proxy is not running: built-in (with disabled-lists applied),
// the administrator's and the subscriptions' (the console user's own list is the proxy's to find).
std::vector<ListSource> listsOnDisk(const update::SystemPaths& paths);
// Built-in list stems turned off, one per line.
std::vector<std::string> parseDisabledLists(std::string_view text);

// Reads every list and matches `name` (already in comparableName form) against each.
CheckResult checkName(const std::string& name, const std::vector<ListSource>& lists, std::string_view canary);

}  // namespace hushgate::ctl
