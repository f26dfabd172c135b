#pragma once
// The status file other programs read (hushgatectl, the application): rewritten whole, through a
// temporary file and a rename, mode 0644, at start and after every load attempt.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformServices.h"
#include "StatusJson.h"

namespace hushgate::proxy {

class StatusFile final : public StatusSink {
public:
    // `facts` gives pid, start time, upstream and canary; the lists come with each load.
    StatusFile(std::string path, ProxyStatus facts);

    // Load reports before start() are kept; start() writes the first file with the listen addresses.
    void listsLoaded(const BlocklistReport& report) override;
    void start(std::vector<std::string> listen);
    // Removes the file, so that no stale status outlives the daemon.
    void remove();

private:
    void writeLocked();

    std::mutex mutex_;
    const std::string path_;
    ProxyStatus status_;
    bool started_ = false;
    std::string lastError_;
};

// Writes `text` to `path` atomically (a temporary file beside it, then a rename), mode 0644.
bool writeFileAtomically(const std::string& path, std::string_view text, std::string& error);

}  // namespace hushgate::proxy
