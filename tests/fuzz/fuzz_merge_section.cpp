// mergeSection on any hosts text: the text outside the managed section is kept, the section appears,
// and merging the same section again changes nothing; the byte merge agrees with it.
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
        for (const QByteArray& domain : input.sliced(split + 1).split('\0'))
            domains << QString::fromUtf8(domain);
    }

    const QString& start = safeSearch ? safeSearchMarkerStart : markerStart;
    const QString& end = safeSearch ? safeSearchMarkerEnd : markerEnd;
    const QString section =
        safeSearch ? safeSearchSectionText(SafeSearchEntries::allEntries().mid(0, domains.size()))
                   : blockedSectionText(domains);
    const QString merged = mergeSection(existing, section, start, end);
    FUZZ_CHECK(merged.contains(section));

    const qsizetype firstStart = existing.indexOf(start);
    const qsizetype endAt = firstStart < 0 ? -1 : existing.indexOf(end, firstStart + start.size());
    // The end marker pairs with the nearest start marker above it; a stray one higher up is text.
    const qsizetype startAt = endAt < 0 ? firstStart : existing.lastIndexOf(start, endAt - start.size());
    if (endAt >= 0) {
        FUZZ_CHECK(startAt >= firstStart &&
                   !existing.sliced(startAt + start.size(), endAt - startAt - start.size()).contains(start));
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
        for (qsizetype i = keptAt + kept.size(); i < existing.size(); ++i)
            FUZZ_CHECK(isLineBreak(existing.at(i)));
        FUZZ_CHECK(kept.isEmpty() || (!isLineBreak(kept.front()) && !isLineBreak(kept.back())));
    }

    // A second merge of the same section finds it and leaves the text as it is, a stray start marker
    // (one without an end marker) above the appended section included.
    FUZZ_CHECK(mergeSection(merged, section, start, end) == merged);

    // The byte merge (for hosts files that are not UTF-8) agrees with it on UTF-8 text, and keeps every
    // byte outside the section of any text.
    const QByteArray existingBytes = existing.toUtf8();
    if (QString::fromUtf8(existingBytes) == existing) {
        FUZZ_CHECK(mergeSectionBytes(existingBytes, section.toUtf8(), start.toUtf8(), end.toUtf8()) ==
                   merged.toUtf8());
    }
    const QByteArray raw = split < 0 ? input : input.first(split);
    const QByteArray mergedRaw = mergeSectionBytes(raw, section.toUtf8(), start.toUtf8(), end.toUtf8());
    FUZZ_CHECK(mergedRaw.contains(section.toUtf8()));
    FUZZ_CHECK(mergeSectionBytes(mergedRaw, section.toUtf8(), start.toUtf8(), end.toUtf8()) == mergedRaw);
    return 0;
}
