#pragma once
// hushgate-update's options, parsed without I/O.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "HttpDownload.h"

namespace hushgate::update {

struct UpdateCommandLine {
    std::string name;  // empty: every subscription
    DownloadLimits limits;
    enum class Progress { automatic, bar, lines } progress = Progress::automatic;
    bool reload = true;
    bool help = false;
};

struct UpdateCommandLineResult {
    std::optional<UpdateCommandLine> commandLine;
    std::string error;  // one line, when commandLine is absent
};

// `args` excludes the program name.
UpdateCommandLineResult parseUpdateCommandLine(std::span<const std::string_view> args);

extern const std::string_view updateUsageText;

}  // namespace hushgate::update
