/*
 * Formats the fetcher's progress: byte sizes, one bar line per list while it downloads or parses,
 * and one summary line from its FetchState once it is done.
 */
#include "ProgressText.h"

#include <algorithm>

namespace hushgate::update {

std::string byteSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Rounded to the nearest unit: 1536 bytes gives "2 KiB"; below, 1572864 bytes gives 15 tenths,
    // "1.5 MiB".
    if (bytes < (1 << 20)) return std::to_string((bytes + 512) >> 10) + " KiB";
    const std::uint64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string progressBar(std::string_view name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                        std::uint64_t names, std::size_t width) {
    std::string label(name.substr(0, 20));
    // Names over 20 bytes are cut and those under 12 padded, so short names line up.
    label.resize(std::max<std::size_t>(label.size(), 12), ' ');
    std::string detail;
    if (phase == ProgressPhase::downloading) {
        detail = byteSize(done) + (total ? " of " + byteSize(total) : std::string{});
    } else {
        detail = groupedNumber(names) + " names";
    }
    const std::size_t fixed = label.size() + 4 + detail.size();
    // The 4 counts " [" and "] ". At width 80 with a 12-byte label and "1.5 MiB of 3.0 MiB" (18),
    // fixed is 34 and the bar takes 40 columns; a narrow terminal still gets 10, and the final cut
    // keeps the line within width.
    const std::size_t barWidth = width > fixed + 10 ? std::min<std::size_t>(width - fixed, 40) : 10;
    const std::size_t filled = total ? static_cast<std::size_t>(std::min(done, total) * barWidth / total) : 0;
    std::string bar =
        label + " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " + detail;
    if (bar.size() > width) bar.resize(width);
    return bar;
}

std::string summaryLine(std::string_view name, const FetchState& state) {
    std::string line(name);
    line += ": ";
    const std::string took = durationText(state.durationMs);
    if (state.result == "updated") {
        line +=
            groupedNumber(state.names) + " names kept, " + groupedNumber(state.skipped) + " skipped, " + took;
    } else if (state.result == "unchanged") {
        line += "unchanged, " + groupedNumber(state.names) + " names, " + took;
    } else if (state.result == "failed") {
        line += "failed: " + state.error + "; ";
        // Whether an earlier copy exists is judged by lastSuccessAt being set.
        line += state.lastSuccessAt.empty() ? std::string("no list in force yet")
                                            : "the copy of " + state.lastSuccessAt + " (" +
                                                  groupedNumber(state.names) + " names) stays in force";
        line += ", " + took;
    } else {
        line += "not fetched yet";
    }
    return line;
}

}  // namespace hushgate::update
