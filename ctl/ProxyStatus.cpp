/*
 * Parses the proxy's status.json text into a ProxyStatus using nlohmann::json, field by field and
 * leniently. A missing or wrongly typed field keeps its default rather than failing the whole
 * parse. Nothing is returned only when the text is not JSON, not an object, or has a "version"
 * other than the integer 1.
 */
#include "ProxyStatus.h"

#include <nlohmann/json.hpp>

namespace hushgate::ctl {

namespace {

using nlohmann::json;

std::string textField(const json& object, const char* key) {
    const auto it = object.find(key);
    // A missing or non-string field yields an empty string.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

template <class Number>
Number numberField(const json& object, const char* key) {
    const auto it = object.find(key);
    // Only JSON integers are accepted; a float, string or missing value gives zero.
    return it != object.end() && it->is_number_integer() ? it->get<Number>() : Number{};
}

}  // namespace

std::optional<ProxyStatus> parseProxyStatus(std::string_view text) {
    // With exceptions turned off, malformed input comes back as a discarded value instead of
    // throwing.
    const json in = json::parse(text, nullptr, false);
    if (in.is_discarded() || !in.is_object() || numberField<int>(in, "version") != 1) return std::nullopt;
    ProxyStatus status;
    status.pid = numberField<std::int64_t>(in, "pid");
    status.startedAt = textField(in, "startedAt");
    status.writtenAt = textField(in, "writtenAt");
    status.upstream = textField(in, "upstream");
    status.canary = textField(in, "canary");
    status.entries = numberField<std::uint64_t>(in, "entries");
    if (const auto it = in.find("listen"); it != in.end() && it->is_array()) {
        for (const auto& address : *it) {
            // Addresses that are not strings are dropped rather than failing the parse.
            if (address.is_string()) status.listen.push_back(address.get<std::string>());
        }
    }
    if (const auto it = in.find("lists"); it != in.end() && it->is_array()) {
        for (const auto& entry : *it) {
            // Non-object entries are skipped; `enabled` keeps its default of true unless the entry
            // holds a boolean.
            if (!entry.is_object()) continue;
            ListStatus list;
            list.kind = textField(entry, "kind");
            list.name = textField(entry, "name");
            list.path = textField(entry, "path");
            list.entries = numberField<std::uint64_t>(entry, "entries");
            list.loadedAt = textField(entry, "loadedAt");
            list.error = textField(entry, "error");
            if (const auto enabled = entry.find("enabled"); enabled != entry.end() && enabled->is_boolean())
                list.enabled = enabled->get<bool>();
            status.lists.push_back(std::move(list));
        }
    }
    return status;
}

}  // namespace hushgate::ctl
