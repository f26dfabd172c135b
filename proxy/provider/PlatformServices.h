#pragma once
// The small system services the provider needs besides flows and upstream connections.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LargeBuffer.h"

namespace hushgate::proxy {

struct BlocklistReport;  // ListStatus.h

// The active session at the console, as the session manager describes it.
struct ConsoleSession {
    std::string sessionClass;             // "user", "greeter", ...
    std::optional<std::string> userName;  // the session's user; nothing when the account has no name
};

class ConsoleUserSource {
public:
    virtual ~ConsoleUserSource() = default;
    // The active session of the console; nothing when there is none (or no session manager).
    virtual std::optional<ConsoleSession> activeSession() = 0;
};

// What tells one version of a file from the next without reading it.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Whose file a list is: the console user's own (or the one named on the command line), or a system
// list that only root or the proxy's own account may write.
enum class FileTrust { user, system };

struct ListFileRead {
    enum class Status { read, unchanged, missing, unreadable, tooLarge, unsafe };
    Status status = Status::unreadable;
    LargeBuffer text;                // the whole file, when read
    std::optional<FileStamp> stamp;  // when read or unchanged
};

class FileReader {
public:
    virtual ~FileReader() = default;
    // The whole file, unless its stamp is one of `known` (then `unchanged`, nothing read), it is larger
    // than maxBytes, or it fails the checks for its trust.
    virtual ListFileRead readListFile(const std::string& path, FileTrust trust, std::size_t maxBytes,
                                      std::span<const FileStamp> known) = 0;
    // The "*.txt" file names directly in a system folder, sorted; empty when the folder does not
    // exist; nothing when it cannot be read or others than root and the proxy may write to it.
    virtual std::optional<std::vector<std::string>> listFolder(const std::string& folder) = 0;
};

class NotifyCenter;
using NotifyCallback = void (*)(NotifyCenter* center, void* observer, std::string_view name,
                                const void* object, const void* userInfo);

// System-wide, data-free notifications by name.
class NotifyCenter {
public:
    virtual ~NotifyCenter() = default;
    virtual void addObserver(void* observer, NotifyCallback callback, std::string_view name) = 0;
    virtual void removeEveryObserver(void* observer) = 0;
};

// Told the outcome of every load attempt, on the loading thread.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void listsLoaded(const BlocklistReport& report) = 0;
};

}  // namespace hushgate::proxy
