#pragma once
// Reads blocklist files for a privileged daemon from folders that users control: never follows a
// final symbolic link, never blocks on a FIFO or device, and for files in a user's home accepts only
// files that user owns.
#include <sys/types.h>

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

    explicit SafeFileReader(OwnerRule ownerRule);

    bool fileExists(const std::string& path) override;
    std::optional<std::string> readFile(const std::string& path) override;

private:
    OwnerRule ownerRule_;
};

}  // namespace hushgate::proxy
