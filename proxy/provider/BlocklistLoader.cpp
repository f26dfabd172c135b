/*
 * Rebuilds the blocklist set from the user's list and the system folders, reusing each list's
 * state from the last attempt so unchanged files are not reread. load first gathers, in set order,
 * a ListState and any new text for every list. It then compares the carried lists with the current
 * set's order and count to decide whether to rebuild. A rebuild adds each new text, falls back to
 * a list's entries in current when its text fails, and publishes a set only when more than failed
 * text changed. Finally it reports from the set in force and keeps the new states for the next
 * call.
 */
#include "BlocklistLoader.h"

#include <algorithm>
#include <utility>

#include "ConsoleUserList.h"
#include "DomainName.h"

namespace hushgate::proxy {

namespace {

// The disabled-lists file holds only stems, so it gets a small 64 KiB cap.
constexpr std::size_t disabledListsMaxBytes = 64 * 1024;

// Any status without its own case reads as "cannot be read".
std::string_view errorText(ListFileRead::Status status) {
    switch (status) {
        case ListFileRead::Status::missing:
            return "not found";
        case ListFileRead::Status::tooLarge:
            return "too large";
        case ListFileRead::Status::unsafe:
            return "writable by others";
        default:
            return "cannot be read";
    }
}

// Takes the last path component and strips one ".txt": "/x/ads.txt" gives "ads", and "a.txt.txt"
// gives "a.txt".
std::string stemOf(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".txt")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

BlocklistLoader::BlocklistLoader(FileReader& files, ConsoleUserSource& consoleUser, LoaderOptions options)
    : files_(files), consoleUser_(consoleUser), options_(std::move(options)) {}

std::optional<ListFileRead> BlocklistLoader::read(ListState& state, FileTrust trust, std::size_t maxBytes) {
    // The stamp in force counts only while its entries are still in the set; the failed stamp
    // stops a bad file from being reparsed until it changes.
    std::vector<FileStamp> known;
    if (state.stamp && state.list) known.push_back(*state.stamp);
    if (state.failedStamp) known.push_back(*state.failedStamp);
    ListFileRead result = files_.readListFile(state.status.path, trust, maxBytes, known);
    switch (result.status) {
        case ListFileRead::Status::read:
            return result;
        case ListFileRead::Status::unchanged:
            // The text in force, or the one that failed before: either way nothing new to say.
            if (result.stamp == state.stamp) state.status.error.clear();
            return std::nullopt;
        default:
            state.status.error = errorText(result.status);
            return std::nullopt;
    }
}

std::vector<std::string> BlocklistLoader::disabledLists() {
    std::vector<std::string> stems;
    // Read with no known stamps, so the file is read in full on every load.
    const ListFileRead file = files_.readListFile(options_.systemLists->disabledListsFile, FileTrust::system,
                                                  disabledListsMaxBytes, {});
    // Missing, unreadable or writable by others: every built-in list stays on.
    if (file.status != ListFileRead::Status::read) return stems;
    // Parsed with blocklist line rules; if that fails, no built-in list is disabled.
    if (auto lines = blocklistEntries(file.text.view())) stems = std::move(*lines);
    return stems;
}

BlocklistLoader::Outcome BlocklistLoader::load(const BlocklistSet& current, const std::atomic<bool>& stop) {
    std::vector<ListState> next;
    std::vector<std::optional<ListFileRead>> texts;
    // The user's list has one slot whatever its path, so a change of user still finds the old
    // state; other kinds match by full path, and a new path gets a fresh state named by its stem.
    auto previous = [&](ListKind kind, const std::string& path) -> ListState {
        for (const ListState& state : states_) {
            if (state.status.kind == kind && (kind == ListKind::user || state.status.path == path))
                return state;
        }
        ListState fresh;
        fresh.status.kind = kind;
        fresh.status.path = path;
        fresh.status.name = stemOf(path);
        return fresh;
    };
    // next and texts grow together, so texts[i] is always the new text for next[i].
    auto take = [&](ListState state, std::optional<ListFileRead> text) {
        next.push_back(std::move(state));
        texts.push_back(std::move(text));
    };

    // The user's list. Without a console user the last one stays in force.
    {
        std::optional<UserList> target;
        if (options_.fixedUserList) {
            target = UserList{stemOf(*options_.fixedUserList), *options_.fixedUserList};
        } else {
            target = consoleUserList(consoleUser_.activeSession());
        }
        ListState user = previous(ListKind::user, {});
        std::optional<ListFileRead> text;
        if (target) {
            // A new path drops both stamps so the file is read in full, but list stays, so the
            // previous file's entries remain the fallback until new text is added.
            if (target->path != user.status.path) {
                user.status.name = target->user;
                user.status.path = target->path;
                user.stamp.reset();
                user.failedStamp.reset();
            }
            text = read(user, FileTrust::user, options_.userListMaxBytes);
        }
        // An empty path means no user list has been found yet, so no user state is recorded.
        if (!user.status.path.empty()) take(std::move(user), std::move(text));
    }

    if (options_.systemLists) {
        const SystemListPaths& paths = *options_.systemLists;
        const std::vector<std::string> disabled = disabledLists();
        // This fixed folder order is part of the set order checked below.
        const std::pair<ListKind, const std::string*> folders[] = {
            {ListKind::builtin, &paths.builtinFolder},
            {ListKind::admin, &paths.adminFolder},
            {ListKind::subscription, &paths.subscriptionFolder}};
        for (const auto& [kind, folder] : folders) {
            const std::optional<std::vector<std::string>> names = files_.listFolder(*folder);
            if (!names) {
                // The folder cannot be trusted or read: its lists stay as they are.
                for (const ListState& state : states_) {
                    if (state.status.kind != kind) continue;
                    ListState kept = state;
                    kept.status.error = "folder cannot be read";
                    take(std::move(kept), std::nullopt);
                }
                continue;
            }
            for (const std::string& name : *names) {
                ListState state = previous(kind, *folder + "/" + name);
                const bool off = kind == ListKind::builtin && std::find(disabled.begin(), disabled.end(),
                                                                        state.status.name) != disabled.end();
                state.status.enabled = !off;
                // A disabled list stays in the report with no entries and loses its stamps, so
                // turning it back on rereads the file.
                if (off) {
                    state.status.error.clear();
                    state.status.loadedAt.reset();
                    state.stamp.reset();
                    state.failedStamp.reset();
                    state.list.reset();
                    take(std::move(state), std::nullopt);
                    continue;
                }
                std::optional<ListFileRead> text =
                    read(state, FileTrust::system, options_.systemListMaxBytes);
                take(std::move(state), std::move(text));
            }
        }
    }

    // A new set only when some list has new text or the lists in force are not the same as before.
    bool rebuild = false;
    bool changed = false;  // a list added, dropped or moved: more than new text to try
    std::size_t expectedEntries = 0;
    std::size_t arenaBytes = 0;
    std::size_t inOrder = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (texts[i]) {
            rebuild = true;
            expectedEntries += BlocklistSetBuilder::entriesEstimate(texts[i]->text.view());
            arenaBytes += BlocklistSetBuilder::arenaEstimate(texts[i]->text.view());
        }
        if (next[i].list) {
            // Carried lists must keep consecutive indices: with lists 0 and 2 in force, the second
            // check finds 2 where 1 was expected and forces a rebuild.
            if (*next[i].list != inOrder++) rebuild = changed = true;
            // The list in force is only a fallback for new text, and not sized for.
            if (!texts[i]) {
                expectedEntries += current.listSize(*next[i].list);
                arenaBytes += BlocklistSetBuilder::arenaBytesOf(current, *next[i].list);
            }
        }
    }
    // Fewer carried lists than current holds means one was dropped, for example a file removed
    // from a folder.
    if (inOrder != current.listCount()) rebuild = changed = true;

    Outcome outcome;
    if (rebuild) {
        BlocklistSetBuilder builder(expectedEntries, arenaBytes, &stop);
        const auto now = std::chrono::system_clock::now();
        std::size_t built = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            ListState& state = next[i];
            if (texts[i]) {
                const auto result = builder.addText(texts[i]->text.view());
                texts[i]->text.clear();  // its memory back before the next list
                // Returning before states_ is assigned keeps the last attempt's states, so the
                // next load tries the same texts again.
                if (result == BlocklistSetBuilder::Result::stopped) return {nullptr, {}, true};
                if (result == BlocklistSetBuilder::Result::added) {
                    changed = true;
                    // Indices follow add order, so built ends as the number of lists in the new
                    // set.
                    state.list = built++;
                    state.stamp = texts[i]->stamp;
                    state.failedStamp.reset();
                    state.status.loadedAt = now;
                    state.status.error.clear();
                    continue;
                }
                // A failed parse records failedStamp and falls through to the old entries, if the
                // list had any.
                state.failedStamp = texts[i]->stamp;
                state.status.error =
                    result == BlocklistSetBuilder::Result::notUtf8 ? "not UTF-8" : "too large";
            }
            if (!state.list) continue;
            const auto result = builder.addList(current, *state.list);
            if (result == BlocklistSetBuilder::Result::stopped) return {nullptr, {}, true};
            // A carried list the builder does not add loses its index and drops out of the set.
            state.list = result == BlocklistSetBuilder::Result::added ? std::optional(built++) : std::nullopt;
        }
        // Only text that could not be parsed: the same lists as before, and the set in force stays.
        if (changed) outcome.set = std::make_shared<const BlocklistSet>(std::move(builder).finish());
    }

    // Without a new set, current is in force and still matches the states' indices.
    const BlocklistSet& inForce = outcome.set ? *outcome.set : current;
    for (ListState& state : next) {
        state.status.entries = state.list ? inForce.listSize(*state.list) : 0;
        outcome.report.lists.push_back(state.status);
    }
    outcome.report.entries = inForce.size();
    states_ = std::move(next);
    return outcome;
}

}  // namespace hushgate::proxy
