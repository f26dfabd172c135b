#pragma once
// Reads every list the proxy enforces and builds their union as one set: the console user's list,
// then the enabled built-in lists, the administrator's lists and the subscriptions, each folder in
// name order. A list whose file is unchanged (device, inode, size and modification time) is not read
// again; a list that cannot be read keeps the entries it had.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlocklistSet.h"
#include "ListStatus.h"
#include "PlatformServices.h"

namespace hushgate::proxy {

struct SystemListPaths {
    std::string builtinFolder;
    std::string disabledListsFile;  // built-in list stems that are off, one per line
    std::string adminFolder;
    std::string subscriptionFolder;
};

struct LoaderOptions {
    // When set, this file is the user's list instead of the console user's.
    std::optional<std::string> fixedUserList;
    // Nothing: the user's list alone.
    std::optional<SystemListPaths> systemLists;
    // A user's list over this size cannot be read. At the cap, a list of the shortest distinct names
    // (5.4 bytes a line, 3.1M names) peaks at 85 MiB when loaded at start, holds 69 MiB once loaded,
    // and peaks at 148 MiB when reloaded beside the set in force: well inside the unit's 384 MiB.
    std::size_t userListMaxBytes = std::size_t{16} << 20;
    std::size_t systemListMaxBytes = BlocklistSet::maxTextBytes + 3;  // and a byte order mark
};

class BlocklistLoader {
public:
    BlocklistLoader(FileReader& files, ConsoleUserSource& consoleUser, LoaderOptions options);

    struct Outcome {
        std::shared_ptr<const BlocklistSet> set;  // the next set; nothing when the one in force stays
        BlocklistReport report;
        bool stopped = false;  // the stop flag cut the attempt short: nothing changed
    };
    // One load attempt against the set in force, which must be the last one this loader built (or an
    // empty set at first). Not reentrant: callers serialise.
    Outcome load(const BlocklistSet& current, const std::atomic<bool>& stop);

private:
    struct ListState {
        ListStatus status;
        std::optional<FileStamp> stamp;        // of the text whose entries are in force
        std::optional<FileStamp> failedStamp;  // of the last text that could not be parsed
        std::optional<std::size_t> list;       // its list in the set in force
    };
    // The file's new text when it has one to parse; otherwise records why not on the state.
    std::optional<ListFileRead> read(ListState& state, FileTrust trust, std::size_t maxBytes);
    std::vector<std::string> disabledLists();

    FileReader& files_;
    ConsoleUserSource& consoleUser_;
    const LoaderOptions options_;
    std::vector<ListState> states_;  // in set order
};

}  // namespace hushgate::proxy
