/*
 * Converts one list's FetchState to and from the JSON text of its state file, and formats the
 * times, counts and durations that reports show. toJson writes each field under a fixed key and
 * fetchStateFromJson reads the same keys back, so a key renamed in one must be renamed in the
 * other. A missing or wrongly typed top-level field keeps its default instead of rejecting the
 * file.
 */
#include "FetchState.h"

#include <ctime>

#include <nlohmann/json.hpp>

namespace hushgate::update {

using nlohmann::json;

// Each skipped example becomes an object with the keys line, text and reason, the keys
// fetchStateFromJson reads back.
std::string toJson(const FetchState& state) {
    json examples = json::array();
    for (const auto& example : state.skippedExamples) {
        examples.push_back(
            {{"line", example.lineNumber}, {"text", example.text}, {"reason", example.reason}});
    }
    const json out = {{"version", 1},
                      {"etag", state.etag},
                      {"lastModified", state.lastModified},
                      {"lastAttemptAt", state.lastAttemptAt},
                      {"lastSuccessAt", state.lastSuccessAt},
                      {"lastChangeAt", state.lastChangeAt},
                      {"result", state.result},
                      {"error", state.error},
                      {"httpStatus", state.httpStatus},
                      {"names", state.names},
                      {"skipped", state.skipped},
                      {"machineNames", state.machineNames},
                      {"duplicates", state.duplicates},
                      {"bytes", state.bytes},
                      {"durationMs", state.durationMs},
                      {"skippedExamples", examples}};
    // Text from the server is kept as it came; invalid UTF-8 is replaced rather than refused.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<FetchState> fetchStateFromJson(std::string_view text) try {
    // Parsing with exceptions off turns malformed text into a discarded value instead of a throw;
    // a top-level array or number is refused too.
    const json in = json::parse(text, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return std::nullopt;
    FetchState state;
    auto text_ = [&](const char* key, std::string& into) {
        if (const auto it = in.find(key); it != in.end() && it->is_string()) into = it->get<std::string>();
    };
    // Only integer JSON numbers are taken, so 2.5 or "200" leaves the field at its default; the
    // target's type comes from the reference passed in.
    auto number = [&](const char* key, auto& into) {
        if (const auto it = in.find(key); it != in.end() && it->is_number_integer())
            into = it->get<std::remove_reference_t<decltype(into)>>();
    };
    text_("etag", state.etag);
    text_("lastModified", state.lastModified);
    text_("lastAttemptAt", state.lastAttemptAt);
    text_("lastSuccessAt", state.lastSuccessAt);
    text_("lastChangeAt", state.lastChangeAt);
    text_("result", state.result);
    text_("error", state.error);
    number("httpStatus", state.httpStatus);
    number("names", state.names);
    number("skipped", state.skipped);
    number("machineNames", state.machineNames);
    number("duplicates", state.duplicates);
    number("bytes", state.bytes);
    number("durationMs", state.durationMs);
    // Unlike the top-level fields, value() throws when a key is present with the wrong type, which
    // reaches the catch below and gives nullopt for the whole file; entries that are not objects
    // are merely skipped.
    if (const auto it = in.find("skippedExamples"); it != in.end() && it->is_array()) {
        for (const auto& example : *it) {
            if (!example.is_object()) continue;
            SkippedLine line;
            line.lineNumber = example.value("line", std::size_t{0});
            line.text = example.value("text", std::string{});
            line.reason = example.value("reason", std::string{});
            state.skippedExamples.push_back(std::move(line));
        }
    }
    return state;
} catch (const json::exception&) {
    return std::nullopt;  // a field of the wrong type
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    // "2026-12-16T06:00:00Z" is 20 characters, so any four-digit year fits the 32-byte buffer with
    // its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three:
        // for 1234567, before 2 and 5, giving "1,234,567".
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string durationText(std::uint64_t milliseconds) {
    if (milliseconds < 1000) return std::to_string(milliseconds) + " ms";
    // Rounds to the nearest tenth of a second: 2449 ms gives 24 tenths, "2.4 s"; 2450 gives 25,
    // "2.5 s"; 1000 gives "1.0 s".
    const std::uint64_t tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace hushgate::update
