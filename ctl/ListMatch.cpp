/*
 * Finds which entry of which list blocks a name, using the proxy's own parsing and matching one
 * list at a time. checkName reads each list's file, parses it into a BlocklistSet and asks
 * matchingEntry for the entry. Each result lands in one of three places: hits for enabled lists,
 * offHits for lists that are off, or unreadable with a reason. The sources come from a running
 * proxy's status (listsFromStatus) or, without one, from the system folders (listsOnDisk).
 */
#include "ListMatch.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DomainName.h"
#include "FileIo.h"

namespace hushgate::ctl {

namespace {

// *.txt files of a folder, sorted by name.
std::vector<std::string> textFiles(const std::string& dir) {
    std::vector<std::string> stems;
    DIR* folder = ::opendir(dir.c_str());
    if (!folder) return stems;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        // The name must be longer than ".txt" and not hidden; the stem drops the last four bytes,
        // so "ads.txt" gives "ads".
        if (name.size() > 4 && name.ends_with(".txt") && !name.starts_with("."))
            stems.emplace_back(name.substr(0, name.size() - 4));
    }
    ::closedir(folder);
    // readdir returns entries in no set order; sorting keeps the list order stable from run to
    // run.
    std::sort(stems.begin(), stems.end());
    return stems;
}

}  // namespace

std::optional<std::string> matchingEntry(const proxy::BlocklistSet& set, std::string_view name) {
    // isBlocked settles whether any tail matches, so the walk below runs only when it will find
    // one.
    if (!proxy::isBlocked(set, name)) return std::nullopt;
    // Tries tails from the whole name upward: for "a.b.example.com" it tries "a.b.example.com",
    // then "b.example.com", then "example.com", then "com". The first contained tail is the
    // nearest one, and it is returned lower-cased.
    for (std::size_t start = 0;;) {
        const std::string_view tail = name.substr(start);
        if (set.contains(tail)) return proxy::lowerCase(tail);
        const auto dot = name.find('.', start);
        if (dot == std::string_view::npos) return std::nullopt;
        start = dot + 1;
    }
}

bool isCanaryName(std::string_view name, std::string_view canary) {
    const std::string lower = proxy::lowerCase(name);
    // The byte before the suffix must be a dot: with canary "c.test", "x.c.test" matches but
    // "xc.test" does not.
    return lower == canary || (lower.size() > canary.size() && lower.ends_with(canary) &&
                               lower[lower.size() - canary.size() - 1] == '.');
}

std::vector<ListSource> listsFromStatus(const ProxyStatus& status) {
    std::vector<ListSource> lists;
    for (const auto& list : status.lists) lists.push_back({list.kind, list.name, list.path, list.enabled});
    return lists;
}

std::vector<std::string> parseDisabledLists(std::string_view text) {
    std::vector<std::string> stems;
    proxy::forEachBlocklistPiece(text, [&](std::string_view piece) {
        const std::string_view trimmed = proxy::trimBlocklistSpace(piece);
        if (proxy::isKeptBlocklistLine(trimmed)) stems.emplace_back(trimmed);
    });
    return stems;
}

std::vector<ListSource> listsOnDisk(const update::SystemPaths& paths) {
    std::vector<ListSource> lists;
    std::vector<std::string> disabled;
    // The disabled-lists file is read with a limit of 1 << 20 bytes. If it is absent, unreadable
    // or not valid UTF-8, no built-in list is marked off.
    if (const auto text = update::readWholeFile(paths.disabledLists(), 1 << 20);
        text && proxy::isValidUtf8(*text))
        disabled = parseDisabledLists(*text);
    for (const auto& stem : textFiles(paths.builtinListDir)) {
        const bool off = std::find(disabled.begin(), disabled.end(), stem) != disabled.end();
        lists.push_back({"builtin", stem, paths.builtinListDir + "/" + stem + ".txt", !off});
    }
    // Administrator and subscription lists are always listed as enabled.
    for (const auto& stem : textFiles(paths.sysconfDir)) {
        lists.push_back({"admin", stem, paths.sysconfDir + "/" + stem + ".txt", true});
    }
    for (const auto& stem : textFiles(paths.subscriptionDir())) {
        lists.push_back({"subscription", stem, paths.subscriptionDir() + "/" + stem + ".txt", true});
    }
    return lists;
}

CheckResult checkName(const std::string& name, const std::vector<ListSource>& lists,
                      std::string_view canary) {
    CheckResult result;
    result.name = name;
    result.canary = !canary.empty() && isCanaryName(name, canary);
    for (const auto& list : lists) {
        const auto text = update::readWholeFile(list.path, proxy::BlocklistSet::maxTextBytes);
        if (!text) {
            // Uses errno as readWholeFile left it: ENOENT is reported as "absent", anything else
            // as "cannot be read".
            result.unreadable.emplace_back(list, errno == ENOENT ? "absent" : "cannot be read");
            continue;
        }
        const auto set = proxy::BlocklistSet::parse(*text);
        if (!set) {
            result.unreadable.emplace_back(list, "not UTF-8");
            continue;
        }
        // Off lists are still matched, so their hits go to offHits and show what they would block
        // if turned on.
        if (auto entry = matchingEntry(*set, name)) {
            (list.enabled ? result.hits : result.offHits).push_back({list, std::move(*entry)});
        }
    }
    return result;
}

}  // namespace hushgate::ctl
