#pragma once
// The fetcher's progress as text: a bar per list in a terminal, one summary line per list otherwise.
#include <cstdint>
#include <string>
#include <string_view>

#include "FetchState.h"

namespace hushgate::update {

enum class ProgressPhase { downloading, parsing };

// One terminal line, at most `width` columns: the name, a bar, and the bytes received (downloading)
// or the names parsed so far (parsing). `total` 0: unknown, the bar stays empty.
std::string progressBar(std::string_view name, ProgressPhase phase, std::uint64_t done, std::uint64_t total,
                        std::uint64_t names, std::size_t width);

// "oisd: 123,456 names kept, 12 skipped, 2.4 s" and the like for unchanged and failed lists.
std::string summaryLine(std::string_view name, const FetchState& state);

// "1.5 MiB", "830 KiB", "12 B"
std::string byteSize(std::uint64_t bytes);

}  // namespace hushgate::update
