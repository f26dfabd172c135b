#pragma once
// The user at the console, from systemd-logind: the active session of seat0.
#include "PlatformServices.h"

namespace hushgate::proxy {

class LogindConsoleUser final : public ConsoleUserSource {
public:
    // A greeter session reads as "loginwindow"; no logind or no active session: nothing.
    std::optional<std::string> consoleUser() override;
};

}  // namespace hushgate::proxy
