#pragma once
// Reads blocklist files for a privileged daemon from folders that users control: never follows a
// final symbolic link, never blocks on a FIFO or device, and for files in a user's home accepts only
// files that user owns.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "PlatformServices.h"

namespace hushgate::proxy {

class SafeFileReader final : public FileReader {
public:
    // The owner a file must have, by path; absent: any owner.
    using OwnerRule = std::function<std::optional<uid_t>(const std::string& path)>;

    // Files under /home/<user>/ must belong to <user>; an unknown user refuses the file.
    static OwnerRule homeOwnerRule();
    static OwnerRule anyOwnerRule();

    // Larger files are refused before anything is allocated for them: no list that size could be
    // parsed, and a sparse file in a user's folder must not make the daemon ask for its whole size.
    static constexpr std::size_t defaultMaxBytes =
        (std::size_t{1} << 30) + 3;  // BlocklistSet's limit and a BOM

    explicit SafeFileReader(OwnerRule ownerRule, std::size_t maxBytes = defaultMaxBytes);

    bool fileExists(const std::string& path) override;
    std::optional<std::string> readFile(const std::string& path) override;

private:
    OwnerRule ownerRule_;
    std::size_t maxBytes_;
};

}  // namespace hushgate::proxy
