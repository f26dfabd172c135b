/*
 * Checks consoleUserList against a table of console sessions. A session with a usable account name
 * gets that user's list path under their home, even if its class is unknown or a lock screen.
 * There is no list without a session, for a greeter session, or for a name that is missing, empty,
 * "." or "..", contains "/" or a NUL byte, or is "loginwindow".
 */
#include "ConsoleUserList.h"

#include <gtest/gtest.h>

namespace hushgate::proxy {
namespace {

struct SessionCase {
    const char* label;
    // Both the session and the expected list can be absent: no session at all, or no list to
    // enforce.
    std::optional<ConsoleSession> session;
    std::optional<UserList> list;
};

class ConsoleUserListRule : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ConsoleUserListRule, PicksTheEnforcedList) {
    EXPECT_EQ(consoleUserList(GetParam().session), GetParam().list);
}

// The expected path puts the account name under /home and then
// ".local/share/Hushgate/blocklist.txt".
const UserList alice{"alice", "/home/alice/.local/share/Hushgate/blocklist.txt"};

// "dotsInside" shows that only the whole names "." and ".." are refused, while dots inside a name
// are allowed.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ConsoleUserListRule,
    ::testing::Values(SessionCase{"noSession", std::nullopt, std::nullopt},
                      SessionCase{"userSession", ConsoleSession{"user", "alice"}, alice},
                      SessionCase{"classUnknown", ConsoleSession{"", "alice"}, alice},
                      SessionCase{"lockScreen", ConsoleSession{"lock-screen", "alice"}, alice},
                      SessionCase{"greeter", ConsoleSession{"greeter", "lightdm"}, std::nullopt},
                      SessionCase{"accountWithoutName", ConsoleSession{"user", std::nullopt}, std::nullopt},
                      SessionCase{"emptyName", ConsoleSession{"user", ""}, std::nullopt},
                      SessionCase{"dot", ConsoleSession{"user", "."}, std::nullopt},
                      SessionCase{"dotDot", ConsoleSession{"user", ".."}, std::nullopt},
                      SessionCase{"slash", ConsoleSession{"user", "../root"}, std::nullopt},
                      SessionCase{"nulByte", ConsoleSession{"user", std::string("a\0b", 3)}, std::nullopt},
                      SessionCase{"greeterName", ConsoleSession{"user", "loginwindow"}, std::nullopt},
                      SessionCase{"dotsInside", ConsoleSession{"user", "a.b"},
                                  UserList{"a.b", "/home/a.b/.local/share/Hushgate/blocklist.txt"}}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace hushgate::proxy
