/*
 * Opens blocklist files and system list folders, checking file type, owner and write bits, and
 * reads files into a LargeBuffer. readListFile does the main work: it opens without following a
 * final link and without blocking, then runs fstat on the open descriptor. It then applies the
 * user owner rule or the system write rule, returns early for a known stamp or an oversize file,
 * and reads to the end. readFile reuses it with user trust and no known stamps. listFolder applies
 * the system rule to the folder itself and returns sorted .txt names. The owner rule is fixed at
 * construction.
 */
#include "SafeFileReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace hushgate::proxy {

namespace {

// Refuses a file that belongs to nobody we can name, so a missing account never reads as "any owner".
constexpr uid_t noSuchOwner = std::numeric_limits<uid_t>::max();

// Starts from sysconf's hint, or 16384 bytes when there is none, and doubles the buffer each time
// getpwnam_r reports ERANGE. No entry, or any other error, leaves found null and gives nothing.
std::optional<uid_t> uidOfUser(const std::string& name) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found) return std::nullopt;
    return found->pw_uid;
}

// Only root and the proxy's own account may change a system list or its folder.
bool writableOnlyByRootOrSelf(const struct stat& info) {
    // For example, owner 0 with mode 0664 passes only if the file's group is the proxy's effective
    // group.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    if (info.st_mode & S_IWOTH) return false;
    return !(info.st_mode & S_IWGRP) || info.st_gid == ::getegid();
}

// Closes the descriptor on every return path of readListFile.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// "/home/u/a.txt" maps to u's uid. "/home/u" (no slash after the name) and "/home//a.txt" (empty
// name) map to noSuchOwner. A path outside /home/ gives nothing, meaning any owner.
SafeFileReader::OwnerRule SafeFileReader::homeOwnerRule() {
    return [](const std::string& path) -> std::optional<uid_t> {
        constexpr std::string_view home = "/home/";
        if (!path.starts_with(home)) return std::nullopt;
        const auto slash = path.find('/', home.size());
        const std::string user = path.substr(home.size(), slash - home.size());
        if (user.empty() || slash == std::string::npos) return noSuchOwner;
        return uidOfUser(user).value_or(noSuchOwner);
    };
}

// Any owner is accepted for user-trust files.
SafeFileReader::OwnerRule SafeFileReader::anyOwnerRule() {
    return [](const std::string&) -> std::optional<uid_t> { return std::nullopt; };
}

SafeFileReader::SafeFileReader(OwnerRule userOwnerRule) : ownerRule_(std::move(userOwnerRule)) {}

ListFileRead SafeFileReader::readListFile(const std::string& path, FileTrust trust, std::size_t maxBytes,
                                          std::span<const FileStamp> known) {
    using Status = ListFileRead::Status;
    // O_NOFOLLOW makes open fail on a final symbolic link, and that failure is reported as
    // unreadable. O_NONBLOCK keeps a FIFO from waiting for a writer.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return {errno == ENOENT ? Status::missing : Status::unreadable, {}, {}};

    struct stat info {};
    // The checks use the open descriptor, so the file checked is the same file that is read.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return {Status::unreadable, {}, {}};
    if (trust == FileTrust::user) {
        if (const auto owner = ownerRule_(path); owner && info.st_uid != *owner)
            return {Status::unsafe, {}, {}};
    } else if (!writableOnlyByRootOrSelf(info)) {
        return {Status::unsafe, {}, {}};
    }

    const FileStamp stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                          info.st_mtim.tv_nsec};
    // Unchanged only when device, inode, size and both mtime parts all match one of the known
    // stamps. No text is returned then.
    if (std::find(known.begin(), known.end(), stamp) != known.end()) return {Status::unchanged, {}, stamp};
    // Refused before anything is allocated: a sparse file must not make the daemon ask for its size.
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return {Status::tooLarge, {}, {}};

    // Out of memory leaves the list in force; the daemon goes on.
    try {
        LargeBuffer text;
        // With one spare byte, the read that returns 0 ends the loop without growing. A 100-byte
        // file gets 101 bytes: one read of 100, then one read of 0.
        text.resize(static_cast<std::size_t>(info.st_size) + 1);  // room to see the end without growing
        std::size_t used = 0;
        for (;;) {
            // Grows in 64 KiB steps, but only while the bytes already read do not exceed maxBytes.
            if (used == text.size()) {  // the file grew since fstat
                if (used > maxBytes) return {Status::tooLarge, {}, {}};
                text.resize(text.size() + 65536);
            }
            const ssize_t n = ::read(file.fd, text.data() + used, text.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return {Status::unreadable, {}, {}};
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        // Catches a file that grew past the limit during its last read.
        if (used > maxBytes) return {Status::tooLarge, {}, {}};
        text.resize(used);
        return {Status::read, std::move(text), stamp};
    } catch (const std::bad_alloc&) {
        return {Status::unreadable, {}, {}};
    }
}

// A missing folder gives an empty list. Any other open failure, or a folder that fails the system
// write rule, gives nothing. Names are not checked here; each file is checked when readListFile
// opens it.
std::optional<std::vector<std::string>> SafeFileReader::listFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !writableOnlyByRootOrSelf(info)) {
        ::close(fd);
        return std::nullopt;
    }
    DIR* entries = ::fdopendir(fd);
    if (!entries) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        // Hidden names are left to writers' temporary files.
        if (name.size() > 4 && name.ends_with(".txt") && !name.starts_with('.')) names.emplace_back(name);
    }
    ::closedir(entries);
    // Sorted bytewise, so the order of the lists does not depend on readdir's order.
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing is known, so the result is never unchanged. Any status other than read gives nothing.
std::optional<std::string> SafeFileReader::readFile(const std::string& path, std::size_t maxBytes) {
    ListFileRead result = readListFile(path, FileTrust::user, maxBytes, {});
    if (result.status != ListFileRead::Status::read) return std::nullopt;
    return std::string(result.text.view());
}

// lstat does not follow a link, so a dangling symbolic link counts as existing.
bool SafeFileReader::fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace hushgate::proxy
