/*
 * Asks logind for the active session on seat0 and reports its class and its user's name; a failed
 * class or name lookup leaves that member at its default, and no active session gives no result.
 */
#include "LogindConsoleUser.h"

#include <pwd.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace hushgate::proxy {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

std::optional<std::string> userName(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed bound; 16384 bytes is the start then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats; found
    // tells whether an entry came back.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_name) return std::nullopt;
    return std::string(found->pw_name);
}

}  // namespace

std::optional<ConsoleSession> LogindConsoleUser::activeSession() {
    char* rawSession = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &rawSession, &uid) < 0 || !rawSession) return std::nullopt;
    const CString session(rawSession);

    ConsoleSession active;
    char* rawClass = nullptr;
    if (sd_session_get_class(session.get(), &rawClass) >= 0 && rawClass) {
        const CString sessionClass(rawClass);
        active.sessionClass = sessionClass.get();
    }
    active.userName = userName(uid);
    return active;
}

}  // namespace hushgate::proxy
