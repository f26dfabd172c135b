/*
 * Runs one fetch of one subscription and records what happened. update() loads the previous
 * FetchState and downloads, conditionally only when a list file is already in place. It then
 * rejects web pages, parses the body, writes the list file and then the state file, reporting to
 * the shared UpdateProgress along the way. The list is replaced only after a parse yields at least
 * one name, so every failing path leaves the old file untouched, while the state file is written
 * on every path.
 */
#include "SubscriptionUpdater.h"

#include <sys/stat.h>

#include <chrono>

#include "FileIo.h"
#include "SubscriptionFormat.h"

namespace hushgate::update {

namespace {

// Only text is lower-cased, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Counts only a regular file: a missing path, a directory or a failing stat all mean there is no
// copy.
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool looksLikeWebPage(std::string_view contentType, std::string_view body) {
    if (startsWithNoCase(contentType, "text/html") || startsWithNoCase(contentType, "application/xhtml"))
        return true;
    // A leading byte order mark and any whitespace are stepped over before looking for markup.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    while (!body.empty() &&
           (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' || body.front() == '\n'))
        body.remove_prefix(1);
    return startsWithNoCase(body, "<!doctype html") || startsWithNoCase(body, "<html") ||
           startsWithNoCase(body, "<?xml");
}

UpdateOutcome SubscriptionUpdater::update(const Subscription& subscription) {
    const auto started = std::chrono::steady_clock::now();
    const std::string& name = subscription.name;
    UpdateOutcome outcome;
    FetchState& state = outcome.state;
    // The previous state, read with a 1 MiB cap, seeds the outcome so counters and validators
    // carry over through an unchanged or failed run. An unreadable or malformed file leaves the
    // defaults.
    if (auto text = readWholeFile(statePath(name), 1 << 20)) {
        if (auto previous = fetchStateFromJson(*text)) state = std::move(*previous);
    }
    const bool haveCopy = fileExists(listPath(name));
    const auto now = std::chrono::system_clock::now();
    state.lastAttemptAt = utcTimestamp(now);

    DownloadRequest request{subscription.url, subscription.insecure, {}, {}};
    if (haveCopy) {  // without a copy in force, a "not modified" answer would leave nothing to use
        request.etag = state.etag;
        request.lastModified = state.lastModified;
    }
    // Download progress reports zero names; the parse phase later reports its own byte and name
    // counts.
    DownloadResult result = download(request, limits_, [&](std::uint64_t done, std::uint64_t total) {
        progress_.step(name, ProgressPhase::downloading, done, total, 0);
    });
    state.httpStatus = result.httpStatus;

    // Marks the run failed without touching etag, lastModified or the counters, so the state still
    // describes the copy in force.
    auto fail = [&](std::string why) {
        state.result = "failed";
        state.error = std::move(why);
        outcome.failed = true;
    };
    switch (result.outcome) {
        case DownloadResult::Outcome::failed:
            fail(std::move(result.error));
            break;
        case DownloadResult::Outcome::notModified:
            state.result = "unchanged";
            state.error.clear();
            state.lastSuccessAt = utcTimestamp(now);
            break;
        case DownloadResult::Outcome::fetched: {
            if (looksLikeWebPage(result.contentType, result.body)) {
                fail("the server sent a web page, not a list");
                break;
            }
            const std::uint64_t bytes = result.body.size();
            const ParsedList parsed =
                parseSubscription(std::move(result.body), [&](std::size_t done, std::size_t names) {
                    progress_.step(name, ProgressPhase::parsing, done, bytes, names);
                });
            // A list with no usable name counts as a failure, not an empty list, so the previous
            // copy stays; its skipped examples are kept to show why.
            if (parsed.names.empty()) {
                fail("no valid name in the list (" + groupedNumber(parsed.skipped) + " lines skipped)");
                state.skippedExamples = parsed.skippedExamples;
                break;
            }
            // The list is written before the new validators are stored, so a failed write leaves
            // the old etag paired with the old file.
            if (std::string why = writeFileAtomically(listPath(name), parsed.listText()); !why.empty()) {
                fail(std::move(why));
                break;
            }
            outcome.changed = true;
            state.result = "updated";
            state.error.clear();
            state.etag = result.etag;
            state.lastModified = result.lastModified;
            state.lastSuccessAt = utcTimestamp(now);
            state.lastChangeAt = state.lastSuccessAt;
            state.names = parsed.names.size();
            state.skipped = parsed.skipped;
            state.machineNames = parsed.machineNames;
            state.duplicates = parsed.duplicates;
            state.bytes = bytes;
            state.skippedExamples = parsed.skippedExamples;
            break;
        }
    }
    state.durationMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count());
    // A failed state write is reported only when the run had otherwise succeeded; an earlier
    // failure keeps its own message.
    if (std::string why = writeFileAtomically(statePath(name), toJson(state));
        !why.empty() && !outcome.failed) {
        fail("the list was replaced but its state could not be recorded: " + why);
    }
    // finished is called on every path, once the state is final.
    progress_.finished(name, state);
    return outcome;
}

}  // namespace hushgate::update
