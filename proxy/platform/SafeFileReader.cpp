#include "SafeFileReader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace hushgate::proxy {

namespace {

// Refuses a file that belongs to nobody we can name, so a missing account never reads as "any owner".
constexpr uid_t noSuchOwner = std::numeric_limits<uid_t>::max();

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

}  // namespace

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

SafeFileReader::OwnerRule SafeFileReader::anyOwnerRule() {
    return [](const std::string&) -> std::optional<uid_t> { return std::nullopt; };
}

SafeFileReader::SafeFileReader(OwnerRule ownerRule, std::size_t maxBytes)
    : ownerRule_(std::move(ownerRule)), maxBytes_(maxBytes) {}

bool SafeFileReader::fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> SafeFileReader::readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (const auto owner = ownerRule_(path); owner && info.st_uid != *owner) return std::nullopt;

    if (static_cast<std::uint64_t>(info.st_size) > maxBytes_) return std::nullopt;

    // Out of memory leaves the list in force; the daemon goes on.
    try {
        std::string text;
        text.resize(static_cast<std::size_t>(info.st_size) + 1);  // room to see the end without growing
        std::size_t used = 0;
        for (;;) {
            if (used == text.size()) {  // the file grew since fstat
                if (used > maxBytes_) return std::nullopt;
                text.resize(text.size() + 65536);
            }
            const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        text.resize(used);
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace hushgate::proxy
