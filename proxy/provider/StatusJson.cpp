#include "StatusJson.h"

#include <cstdio>
#include <ctime>

namespace hushgate::proxy {

std::string_view listKindName(ListKind kind) {
    switch (kind) {
        case ListKind::user:
            return "user";
        case ListKind::builtin:
            return "builtin";
        case ListKind::admin:
            return "admin";
        case ListKind::subscription:
            return "subscription";
    }
    // Reached only for a value outside the four enumerators; such a kind is reported as "user".
    return "user";
}

namespace {

// Length of the valid UTF-8 character at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
    // Precondition: `text` is not empty, since p[0] is read unchecked; jsonString only passes
    // suffixes that start below the string's size.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto continuation = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    // 0x80–0xBF are lone continuation bytes, and 0xC0–0xC1 could only start overlong two-byte
    // forms, so all of them are rejected.
    if (b < 0xC2) return 0;
    if (b < 0xE0) return continuation(1) ? 2 : 0;
    if (b < 0xF0) {
        if (!continuation(1) || !continuation(2)) return 0;
        // Rejects overlong three-byte forms (E0 80 80 would encode U+0000) and the UTF-16
        // surrogate range, ED A0 through ED BF.
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0)) return 0;
        return 3;
    }
    if (b < 0xF5) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        // Rejects overlong four-byte forms and, through F4 90 and above, anything past U+10FFFF;
        // lead bytes F5–FF fall through to 0.
        if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90)) return 0;
        return 4;
    }
    return 0;
}

void appendEscape(std::string& out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text.substr(i));
        // An invalid byte costs one replacement character and one step, so the bytes a, 0xFF, b
        // come out as a, U+FFFD, b, and checking resumes at the very next byte.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            appendEscape(out, b);
        } else if (length == 3 && b == 0xE2 && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // Valid JSON as they are, but not inside a JavaScript string.
            appendEscape(out, text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
        } else {
            // Any other valid character, non-ASCII included, is copied through unchanged.
            out.append(text.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

std::string statusJson(const ProxyStatus& status) {
    // Every string value goes through jsonString, so names and paths taken from list files cannot
    // break the document.
    std::string out = "{\"version\": 1, \"pid\": " + std::to_string(status.pid);
    out += ", \"startedAt\": " + jsonString(utcTimestamp(status.startedAt));
    out += ", \"writtenAt\": " + jsonString(utcTimestamp(status.writtenAt));
    out += ", \"listen\": [";
    for (std::size_t i = 0; i < status.listen.size(); ++i)
        out += (i ? ", " : "") + jsonString(status.listen[i]);
    out += "], \"upstream\": " + jsonString(status.upstream);
    out += ", \"canary\": " + jsonString(status.canary);
    out += ", \"entries\": " + std::to_string(status.lists.entries);
    out += ", \"lists\": [";
    for (std::size_t i = 0; i < status.lists.lists.size(); ++i) {
        const ListStatus& list = status.lists.lists[i];
        // Each list object starts on its own line, indented two spaces; with no lists the array
        // stays "[]".
        out += i ? ",\n  " : "\n  ";
        out += "{\"kind\": " + jsonString(listKindName(list.kind));
        out += ", \"name\": " + jsonString(list.name);
        out += ", \"path\": " + jsonString(list.path);
        out += ", \"entries\": " + std::to_string(list.entries);
        // A list never loaded gets an empty string rather than null, so readers always find a
        // string here.
        out += ", \"loadedAt\": " + jsonString(list.loadedAt ? utcTimestamp(*list.loadedAt) : "");
        out += ", \"error\": " + jsonString(list.error);
        out += ", \"enabled\": ";
        out += list.enabled ? "true}" : "false}";
    }
    out += "]}\n";
    return out;
}

}  // namespace hushgate::proxy
