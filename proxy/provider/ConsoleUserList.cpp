/*
 * Maps the console's active session to a blocklist path under /home, refusing greeter sessions,
 * sessions without a user name, and names that are empty, "loginwindow", "." or "..", or that
 * contain "/" or NUL.
 */
#include "ConsoleUserList.h"

#include <string_view>

namespace hushgate::proxy {

namespace {

bool isUsableUserName(const std::string& user) {
    return !user.empty() && user != "loginwindow" && user != "." && user != ".." &&
           user.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

std::optional<UserList> consoleUserList(const std::optional<ConsoleSession>& session) {
    if (!session || session->sessionClass == "greeter" || !session->userName) return std::nullopt;
    const std::string& user = *session->userName;
    if (!isUsableUserName(user)) return std::nullopt;
    return UserList{user, "/home/" + user + "/.local/share/Hushgate/blocklist.txt"};
}

}  // namespace hushgate::proxy
