#pragma once
// Whose list is enforced: the one rule from the console's active session to a list file.
#include <optional>
#include <string>

#include "PlatformServices.h"

namespace hushgate::proxy {

struct UserList {
    std::string user;
    std::string path;
    friend bool operator==(const UserList&, const UserList&) = default;
};

// The list of the user at the console. Nothing without a session, while a greeter is up, or when the
// user's name could step out of /home (empty, ".", "..", a "/" or a NUL byte) or is the greeter's.
std::optional<UserList> consoleUserList(const std::optional<ConsoleSession>& session);

}  // namespace hushgate::proxy
