#pragma once
// The proxy's unit as systemd reports it to any user.
#include <string>
#include <string_view>

namespace hushgate::ctl {

struct UnitState {
    std::string unitFileState;  // "enabled", "disabled", … or "" when unknown
    std::string activeState;    // "active", "inactive", "failed", …
};

// The output of `systemctl show -p UnitFileState,ActiveState UNIT`.
UnitState parseUnitState(std::string_view text);

// Runs systemctl (HUSHGATE_SYSTEMCTL in a test build). Empty fields when it cannot be asked.
UnitState queryUnitState(const std::string& unit);

}  // namespace hushgate::ctl
