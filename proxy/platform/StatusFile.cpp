/*
 * Rewrites the status file atomically and keeps its contents. StatusFile holds one ProxyStatus
 * under a mutex. listsLoaded is called with each load report and start with the listen addresses,
 * and both go through writeLocked. Before start, reports are only stored; after remove, nothing is
 * written again.
 */
#include "StatusFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace hushgate::proxy {

// The temporary file sits in the target's own folder, so the rename stays on one filesystem. For
// example, /run/x/s.json gets /run/x/.s.json.XXXXXX. An error from create_directories is ignored;
// a missing folder then fails at mkostemp.
bool writeFileAtomically(const std::string& path, std::string_view text, std::string& error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    bool written = ::fchmod(fd, 0644) == 0;  // whatever the umask: everyone may read the status
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!written) error = "cannot write " + temporary + ": " + std::strerror(errno);
    // A write error can surface only at close, so a close failure counts as a failed write.
    if (::close(fd) != 0 && written) {
        written = false;
        error = "cannot write " + temporary + ": " + std::strerror(errno);
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = "cannot replace " + path + ": " + std::strerror(errno);
    }
    // On any failure, only the temporary file is unlinked; the previous status file stays as it
    // was.
    if (!written) ::unlink(temporary.c_str());
    return written;
}

StatusFile::StatusFile(std::string path, ProxyStatus facts)
    : path_(std::move(path)), status_(std::move(facts)) {}

void StatusFile::listsLoaded(const BlocklistReport& report) {
    const std::lock_guard lock(mutex_);
    status_.lists = report;
    // Before start, the report is only stored, so the first file is written with listen addresses
    // included.
    if (started_) writeLocked();
}

void StatusFile::start(std::vector<std::string> listen) {
    const std::lock_guard lock(mutex_);
    status_.listen = std::move(listen);
    started_ = true;
    writeLocked();
}

void StatusFile::remove() {
    const std::lock_guard lock(mutex_);
    // Clearing started_ keeps a later load report from writing the file again after it was
    // removed.
    if (started_) ::unlink(path_.c_str());
    started_ = false;
}

void StatusFile::writeLocked() {
    status_.writtenAt = std::chrono::system_clock::now();
    std::string error;
    if (writeFileAtomically(path_, statusJson(status_), error)) {
        lastError_.clear();
    } else if (error != lastError_) {
        // Once per distinct failure: a reload flood must not flood the journal too.
        std::cerr << "hushgate-proxy: status file: " << error << std::endl;
        lastError_ = error;
    }
}

}  // namespace hushgate::proxy
