/*
 * Parses hushgate-update's arguments into an UpdateCommandLine in one pass and stops at the first
 * bad argument with a one-line reason. An option that takes a value consumes the argument after
 * it. A later repeat of an option overrides an earlier one, and at most one subscription name may
 * appear.
 */
#include "UpdateCommandLine.h"

#include <charconv>

#include "SubscriptionConfig.h"

namespace hushgate::update {

const std::string_view updateUsageText =
    "Usage: hushgate-update [OPTION]... [NAME]\n"
    "Fetches every subscription of subscriptions.conf, or only NAME, and asks the proxy to reload.\n"
    "\n"
    "  --timeout SECONDS          give up a download after this long (default 600)\n"
    "  --connect-timeout SECONDS  give up connecting after this long (default 30)\n"
    "  --low-speed-time SECONDS   give up when below 1 KiB/s for this long (default 60)\n"
    "  --max-bytes BYTES          largest list accepted, after decompression (default 134217728)\n"
    "  --progress auto|bar|lines  a bar per list, or one line per list (default: bar in a terminal)\n"
    "  --no-reload                do not notify the proxy\n"
    "  --help                     show this text\n"
    "\n"
    "Exit status: 0 every list updated or unchanged; 1 a list could not be updated (its previous copy\n"
    "stays in force); 2 usage or configuration error; 3 the list folder cannot be used.\n";

namespace {

// Accepts only a whole-string decimal within 1..max. "30" gives 30, while "30s", "0", "-5", "+5",
// an empty string or an overflowing value all give nullopt, since from_chars skips neither
// whitespace nor a sign for an unsigned type.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > max)
        return std::nullopt;
    return value;
}

}  // namespace

UpdateCommandLineResult parseUpdateCommandLine(std::span<const std::string_view> args) {
    UpdateCommandLine out;
    auto failure = [](std::string why) { return UpdateCommandLineResult{std::nullopt, std::move(why)}; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Consumes the next argument by advancing the loop index, so a value is never read again
        // as an option. At the end of args it yields nullopt, and the caller reports the missing
        // value.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // --help only sets a flag; parsing continues, so a bad argument after it still fails.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--no-reload") {
            out.reload = false;
        } else if (arg == "--timeout" || arg == "--connect-timeout" || arg == "--low-speed-time") {
            const auto text = value();
            // One range check serves all three time options; the argument's name picks which limit
            // is set.
            const auto seconds = text ? number(*text, 86400) : std::nullopt;
            if (!seconds) return failure(std::string(arg) + " needs a number of seconds from 1 to 86400");
            if (arg == "--timeout") out.limits.total = std::chrono::seconds(*seconds);
            if (arg == "--connect-timeout") out.limits.connect = std::chrono::seconds(*seconds);
            if (arg == "--low-speed-time") out.limits.lowSpeedTime = std::chrono::seconds(*seconds);
        } else if (arg == "--max-bytes") {
            const auto text = value();
            // 134217728 is accepted; 1073741825 and above are rejected.
            const auto bytes = text ? number(*text, std::uint64_t{1} << 30) : std::nullopt;
            if (!bytes) return failure("--max-bytes needs a number of bytes from 1 to 1073741824");
            out.limits.maxBytes = *bytes;
        } else if (arg == "--progress") {
            const auto text = value();
            // An empty optional never equals a string, so a missing value falls through to the
            // error just as an unknown word does.
            if (text == "auto") {
                out.progress = UpdateCommandLine::Progress::automatic;
            } else if (text == "bar") {
                out.progress = UpdateCommandLine::Progress::bar;
            } else if (text == "lines") {
                out.progress = UpdateCommandLine::Progress::lines;
            } else {
                return failure("--progress takes auto, bar or lines");
            }
        } else if (arg.starts_with("-")) {
            return failure("unknown option " + std::string(arg));
        } else if (out.name.empty()) {
            if (!isValidSubscriptionName(arg))
                return failure("invalid subscription name " + std::string(arg));
            out.name = std::string(arg);
        } else {
            return failure("only one subscription name may be given");
        }
    }
    return {out, {}};
}

}  // namespace hushgate::update
