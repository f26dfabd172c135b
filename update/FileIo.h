#pragma once
// Small file operations of the fetcher and hushgatectl.
#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>

namespace hushgate::update {

// The file's bytes; absent when it cannot be opened or read, or holds more than maxBytes.
std::optional<std::string> readWholeFile(const std::string& path,
                                         std::uint64_t maxBytes = std::uint64_t{1} << 30);

// Replaces `path` whole: a temporary file beside it, written and fsynced, renamed over it, the folder
// fsynced. Empty on success, else why not (one line). A reader sees the old file or the new, never a part.
std::string writeFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0644);

// Sends the proxy's reload notification. Empty on success, else why not.
std::string postReload(const std::string& socketPath);

}  // namespace hushgate::update
