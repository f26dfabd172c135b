/*
 * Builds the two managed hosts sections and merges them into an existing hosts file.
 * hostsWithSections decodes the file as UTF-8 and merges the text with mergeSection, or falls back
 * to mergeSectionBytes when decoding fails. Both merges share sectionSpan, so each either replaces
 * the marked span in place or appends the section after the trimmed text. Merging the same section
 * a second time finds the markers and returns the same text, which lets a caller detect that
 * nothing needs to change.
 */
#include "HostsSections.h"

#include "DomainText.h"

#include <QSet>
#include <QStringDecoder>

#include <optional>
#include <utility>

namespace {

// The same break set that the built-in blocklist parser splits on.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Length of the line break that begins (or, with atEnd, ends) bytes[from, to), 0 when none: the UTF-8
// forms of the characters mergeSection drops at the text's ends.
qsizetype lineBreakBytes(const QByteArray& bytes, qsizetype from, qsizetype to, bool atEnd) {
    const QByteArrayView view = QByteArrayView(bytes).sliced(from, to - from);
    if (view.isEmpty()) return 0;
    const auto single = static_cast<unsigned char>(atEnd ? view.back() : view.front());
    // Bytes in this range are complete one-byte characters; a CRLF pair is removed in two steps of
    // the trimming loops.
    if (single >= 0x0A && single <= 0x0D) return 1;
    // The three multi-byte break forms, compared whole so a partial sequence is never cut.
    for (const QByteArrayView form :
         {QByteArrayView("\xC2\x85"), QByteArrayView("\xE2\x80\xA8"), QByteArrayView("\xE2\x80\xA9")}) {
        if (atEnd ? view.endsWith(form) : view.startsWith(form)) return form.size();
    }
    return 0;
}

// The section a merge replaces: from the start marker nearest above the first end marker that follows
// the first start marker, through that end marker. A stray start marker above it is left as text.
template <typename Text>
std::optional<std::pair<qsizetype, qsizetype>> sectionSpan(const Text& existing, const Text& start,
                                                           const Text& end) {
    const qsizetype firstStart = existing.indexOf(start);
    // With no start marker, or no end marker after it, the caller appends instead.
    if (firstStart < 0) return std::nullopt;
    // An end marker above the first start marker (hand edited) would duplicate the text between them.
    const qsizetype endIndex = existing.indexOf(end, firstStart + start.size());
    if (endIndex < 0) return std::nullopt;
    // Example: "S1 a S2 b E c" gives the span from S2 through E, keeping "S1 a " and " c". The
    // search never comes back empty, because firstStart itself lies at or before endIndex -
    // start.size().
    const qsizetype startIndex = existing.lastIndexOf(start, endIndex - start.size());
    return std::pair{startIndex, endIndex + end.size()};
}

void appendLoopbackLines(QString& text, const QString& name) {
    // Each name gets an IPv4 line and an IPv6 line.
    text += QLatin1StringView("127.0.0.1 ") + name + u'\n';
    text += QLatin1StringView("::1 ") + name + u'\n';
}

}  // namespace

QString blockedSectionText(const QStringList& domains) {
    QString text = markerStart + u'\n';
    QSet<QString> written;
    written.reserve(2 * domains.size());
    for (const QString& domain : domains) {
        const QString name = normalizeDomain(domain);
        if (name.isEmpty() || written.contains(name)) continue;
        written.insert(name);
        appendLoopbackLines(text, name);
        if (name.startsWith(QLatin1StringView("www."))) continue;
        const QString wwwName = QLatin1StringView("www.") + name;
        if (written.contains(wwwName)) continue;
        written.insert(wwwName);
        appendLoopbackLines(text, wwwName);
    }
    text += markerEnd;
    return text;
}

QString safeSearchSectionText(const QList<SafeSearchEntries::HostsEntry>& entries) {
    QString text = safeSearchMarkerStart + u'\n';
    for (const SafeSearchEntries::HostsEntry& entry : entries) {
        text += entry.ipv4 + u' ' + entry.domain + u'\n';
        if (entry.ipv6) text += *entry.ipv6 + u' ' + entry.domain + u'\n';
    }
    text += safeSearchMarkerEnd;
    return text;
}

QString mergeSection(const QString& existing, const QString& section, const QString& start,
                     const QString& end) {
    if (const auto span = sectionSpan(existing, start, end)) {
        // Everything outside the span, including the break after the end marker, is kept
        // unchanged.
        return existing.first(span->first) + section + existing.sliced(span->second);
    }
    qsizetype begin = 0;
    qsizetype stop = existing.size();
    while (begin < stop && isLineBreak(existing.at(begin))) ++begin;
    while (stop > begin && isLineBreak(existing.at(stop - 1))) --stop;
    QString merged;
    // The extra 3 covers the two separating line feeds and the final one.
    merged.reserve(stop - begin + section.size() + 3);
    merged += QStringView(existing).sliced(begin, stop - begin);
    merged += QLatin1StringView("\n\n");
    merged += section;
    merged += u'\n';
    return merged;
}

QByteArray mergeSectionBytes(const QByteArray& existing, const QByteArray& section, const QByteArray& start,
                             const QByteArray& end) {
    if (const auto span = sectionSpan(existing, start, end)) {
        // The same templated search, run on raw bytes, so non-UTF-8 bytes outside the span
        // survive.
        return existing.first(span->first) + section + existing.sliced(span->second);
    }
    qsizetype begin = 0;
    qsizetype stop = existing.size();
    while (const qsizetype n = lineBreakBytes(existing, begin, stop, false)) begin += n;
    while (const qsizetype n = lineBreakBytes(existing, begin, stop, true)) stop -= n;
    QByteArray merged;
    merged.reserve(stop - begin + section.size() + 3);
    merged += QByteArrayView(existing).sliced(begin, stop - begin);
    merged += "\n\n";
    merged += section;
    merged += '\n';
    return merged;
}

QByteArray hostsWithSections(const QByteArray& existing, const QStringList& blockedDomains) {
    const QString blocked = blockedSectionText(blockedDomains);
    const QString safeSearch = safeSearchSectionText(SafeSearchEntries::allEntries());
    // A byte-order mark is text like any other and stays.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(existing);
    // Invalid UTF-8 takes the byte path, because re-encoding lossily decoded text would alter
    // bytes the user wrote.
    if (!decoder.hasError()) {
        // The blocked section is merged first, so on a fresh file it is appended above the
        // SafeSearch section.
        return mergeSection(mergeSection(text, blocked, markerStart, markerEnd), safeSearch,
                            safeSearchMarkerStart, safeSearchMarkerEnd)
            .toUtf8();
    }
    const QByteArray withBlocked =
        mergeSectionBytes(existing, blocked.toUtf8(), markerStart.toUtf8(), markerEnd.toUtf8());
    return mergeSectionBytes(withBlocked, safeSearch.toUtf8(), safeSearchMarkerStart.toUtf8(),
                             safeSearchMarkerEnd.toUtf8());
}
