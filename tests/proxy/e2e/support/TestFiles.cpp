/*
 * Helpers for the end-to-end tests: a per-test folder made with mkdtemp and removed with all its
 * contents when destroyed, a file writer that goes through a sibling ".tmp" file and a rename, and
 * a search for a loopback port number that TCP and UDP can both bind on IPv4 and IPv6.
 */
#include "TestFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace hushgate::test {

TempFolder::TempFolder() {
    // mkdtemp replaces the trailing "XXXXXX" in place, so the pattern must be a writable buffer
    // that ends in exactly those six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / "hushgate-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload of remove_all reports failure instead of throwing, which keeps the
    // destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeTextFile(const std::string& path, const std::string& text) {
    // The temporary name sits beside the target, so the rename stays within one folder and one
    // filesystem.
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream before the rename, so every byte is flushed to the
        // temporary file first.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, path);  // readers see the old file or the new one
}

namespace {

// Binds a throwaway socket to the loopback address of the family and closes it again, so the
// answer holds only for that moment.
bool canBind(int family, int type, std::uint16_t port) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_storage storage{};
    socklen_t size;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_loopback;
        size = sizeof(sockaddr_in6);
    }
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Binding a UDP socket to port 0 lets the kernel choose a free port, and getsockname reads that
// choice back; up to 100 candidates are tried before giving up.
std::uint16_t freeLoopbackPort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ::close(fd);
        const std::uint16_t port = ntohs(address.sin_port);
        if (canBind(AF_INET, SOCK_STREAM, port) && canBind(AF_INET6, SOCK_DGRAM, port) &&
            canBind(AF_INET6, SOCK_STREAM, port))
            return port;
    }
    throw std::runtime_error("no free loopback port");
}

}  // namespace hushgate::test
