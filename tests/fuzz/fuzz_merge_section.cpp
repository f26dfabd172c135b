// mergeSection on any hosts text: the text outside the managed section is kept, the section appears,
// and merging the same section again changes nothing.
// Input: one byte choosing the section's markers, the hosts text, NUL, then domains separated by NUL.
#include <QString>
#include <QStringList>

#include <cstdint>

#include "FuzzCheck.h"
#include "HostsSections.h"
#include "SafeSearchEntries.h"

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool safeSearch = data[0] & 1;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype split = input.indexOf('\0');
    const QString existing = QString::fromUtf8(split < 0 ? input : input.first(split));
    QStringList domains;
    if (split >= 0) {
        for (const QByteArray& domain : input.sliced(split + 1).split('\0')) domains << QString::fromUtf8(domain);
    }

    const QString& start = safeSearch ? safeSearchMarkerStart : markerStart;
    const QString& end = safeSearch ? safeSearchMarkerEnd : markerEnd;
    const QString section = safeSearch ? safeSearchSectionText(SafeSearchEntries::allEntries().mid(0, domains.size()))
                                       : blockedSectionText(domains);
    const QString merged = mergeSection(existing, section, start, end);
    FUZZ_CHECK(merged.contains(section));

    const qsizetype startAt = existing.indexOf(start);
    const qsizetype endAt = startAt < 0 ? -1 : existing.indexOf(end, startAt + start.size());
    if (endAt >= 0) {
        // Replaced in place: everything before the start marker and after the end marker stays.
        const QString before = existing.first(startAt);
        const QString after = existing.sliced(endAt + end.size());
        FUZZ_CHECK(merged.startsWith(before));
        FUZZ_CHECK(merged.endsWith(after));
        FUZZ_CHECK(merged.size() == before.size() + section.size() + after.size());
    } else {
        // Appended after a blank line; only line breaks at the text's very ends are dropped.
        FUZZ_CHECK(merged.endsWith(QStringLiteral("\n\n") + section + u'\n'));
        const QString kept = merged.first(merged.size() - section.size() - 3);
        FUZZ_CHECK(existing.contains(kept));
        const qsizetype keptAt = existing.indexOf(kept);
        for (qsizetype i = 0; i < keptAt; ++i) FUZZ_CHECK(isLineBreak(existing.at(i)));
        for (qsizetype i = keptAt + kept.size(); i < existing.size(); ++i) FUZZ_CHECK(isLineBreak(existing.at(i)));
        FUZZ_CHECK(kept.isEmpty() || (!isLineBreak(kept.front()) && !isLineBreak(kept.back())));
    }

    // A second merge of the same section finds it and leaves the text as it is, unless a stray start
    // marker (one without an end marker) stood above the appended section.
    if (startAt < 0 || endAt >= 0) FUZZ_CHECK(mergeSection(merged, section, start, end) == merged);
    return 0;
}
