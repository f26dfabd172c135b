#pragma once
// The session at the console, from systemd-logind: the active session of seat0. Which list that
// session's user gets is decided by consoleUserList().
#include "PlatformServices.h"

namespace hushgate::proxy {

class LogindConsoleUser final : public ConsoleUserSource {
public:
    std::optional<ConsoleSession> activeSession() override;
};

}  // namespace hushgate::proxy
