/*
 * Builds SystemPaths from the fixed installed paths or, in test builds, from those paths with
 * three environment overrides.
 */
#include "SystemPaths.h"

#include <cstdlib>

#include "hushgate/HushgatePaths.h"

namespace hushgate::update {

SystemPaths SystemPaths::installed() {
    return {paths::adminListDir, paths::stateDir, paths::runtimeDir, paths::builtinListDir,
            paths::browserPolicyDir};
}

std::string testSeam(const char* variable) {
    // if constexpr keeps getenv out of an installed build entirely.
    if constexpr (!paths::testSeams) {
        (void)variable;
        return {};
    } else {
        const char* value = std::getenv(variable);
        return value ? value : "";
    }
}

SystemPaths SystemPaths::fromEnvironment() {
    SystemPaths out = installed();
    // An empty or unset variable leaves the installed path. The built-in list and browser policy
    // folders are never overridden.
    if (auto dir = testSeam("HUSHGATE_SYSCONF_DIR"); !dir.empty()) out.sysconfDir = dir;
    if (auto dir = testSeam("HUSHGATE_STATE_DIR"); !dir.empty()) out.stateDir = dir;
    if (auto dir = testSeam("HUSHGATE_RUNTIME_DIR"); !dir.empty()) out.runtimeDir = dir;
    return out;
}

}  // namespace hushgate::update
