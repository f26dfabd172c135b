/*
 * Asks systemctl for one unit's file state and active state, then parses the key=value lines it
 * prints.
 */
#include "UnitState.h"

#include "PlainText.h"
#include "ProcessRunner.h"
#include "SystemPaths.h"

namespace hushgate::ctl {

UnitState parseUnitState(std::string_view text) {
    UnitState state;
    update::forEachLine(text, [&](std::string_view line) {
        // 14 and 12 are the lengths of "UnitFileState=" and "ActiveState=". Other lines are
        // ignored, and a repeated key keeps its last value.
        if (line.starts_with("UnitFileState=")) state.unitFileState = std::string(line.substr(14));
        if (line.starts_with("ActiveState=")) state.activeState = std::string(line.substr(12));
    });
    return state;
}

UnitState queryUnitState(const std::string& unit) {
    // When the seam gives nothing, plain "systemctl" is found through PATH.
    std::string systemctl = update::testSeam("HUSHGATE_SYSTEMCTL");
    if (systemctl.empty()) systemctl = "systemctl";
    const auto result =
        runProcess({systemctl, "show", "-p", "UnitFileState,ActiveState", unit}, {}, true, {}, true);
    // If systemctl cannot start or exits nonzero, both fields stay empty; statusText shows that as
    // "cannot be asked".
    if (!result.started || result.exitStatus != 0) return {};
    return parseUnitState(result.output);
}

}  // namespace hushgate::ctl
