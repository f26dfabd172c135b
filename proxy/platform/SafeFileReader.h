#pragma once
// Reads blocklist files for a privileged daemon: never follows a final symbolic link, never blocks on
// a FIFO or device, and refuses a file before allocating for it when it is over the size asked for.
// A user's list must belong to that user (files under /home/<user>/); a system list, and its folder,
// must belong to root or the proxy's own account and be writable by no one else (no write bit for
// others, and for the group only when it is the proxy's own group).
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "PlatformServices.h"

namespace hushgate::proxy {

class SafeFileReader final : public FileReader {
public:
    // The owner a user's file must have, by path; absent: any owner.
    using OwnerRule = std::function<std::optional<uid_t>(const std::string& path)>;

    // Files under /home/<user>/ must belong to <user>; an unknown user refuses the file.
    static OwnerRule homeOwnerRule();
    static OwnerRule anyOwnerRule();

    // No list larger than this could be parsed.
    static constexpr std::size_t defaultMaxBytes =
        (std::size_t{1} << 30) + 3;  // BlocklistSet's limit and a BOM

    explicit SafeFileReader(OwnerRule userOwnerRule);

    ListFileRead readListFile(const std::string& path, FileTrust trust, std::size_t maxBytes,
                              std::span<const FileStamp> known) override;
    std::optional<std::vector<std::string>> listFolder(const std::string& folder) override;

    // A user's file read whole, or nothing: for tools and tests.
    std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes = defaultMaxBytes);
    bool fileExists(const std::string& path);

private:
    OwnerRule ownerRule_;
};

}  // namespace hushgate::proxy
