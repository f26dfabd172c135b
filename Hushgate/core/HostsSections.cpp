#include "HostsSections.h"

#include "DomainText.h"

#include <QSet>

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

void appendLoopbackLines(QString& text, const QString& name) {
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
    const qsizetype startIndex = existing.indexOf(start);
    if (startIndex >= 0) {
        // Only an end marker after the start marker closes the section; one above it (hand edited)
        // would duplicate the text between them.
        const qsizetype endIndex = existing.indexOf(end, startIndex + start.size());
        if (endIndex >= 0) {
            return existing.first(startIndex) + section + existing.sliced(endIndex + end.size());
        }
    }
    qsizetype begin = 0;
    qsizetype stop = existing.size();
    while (begin < stop && isLineBreak(existing.at(begin))) ++begin;
    while (stop > begin && isLineBreak(existing.at(stop - 1))) --stop;
    QString merged;
    merged.reserve(stop - begin + section.size() + 3);
    merged += QStringView(existing).sliced(begin, stop - begin);
    merged += QLatin1StringView("\n\n");
    merged += section;
    merged += u'\n';
    return merged;
}
