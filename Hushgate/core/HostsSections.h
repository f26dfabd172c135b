#pragma once

#include "SafeSearchEntries.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The two managed sections of the hosts file and how a section is put into an existing hosts text.

inline const QString markerStart = QStringLiteral("# Hushgate START");
inline const QString markerEnd = QStringLiteral("# Hushgate END");
inline const QString safeSearchMarkerStart = QStringLiteral("# Hushgate SafeSearch START");
inline const QString safeSearchMarkerEnd = QStringLiteral("# Hushgate SafeSearch END");

// Each distinct normalized domain, and its "www." form, on the IPv4 and IPv6 loopback addresses.
// Ends with the end marker and no line feed.
QString blockedSectionText(const QStringList& domains);

// One line per address of each entry, in order. Ends with the end marker and no line feed.
QString safeSearchSectionText(const QList<SafeSearchEntries::HostsEntry>& entries);

// Replaces the section closed by the first end marker after the first start marker, from the start
// marker nearest above that end marker, with the section; a stray start marker above it stays. Without
// such a pair, appends the section after a blank line to the text stripped of outer line breaks.
QString mergeSection(const QString& existing, const QString& section, const QString& start,
                     const QString& end);

// The same merge on bytes, for a hosts file that is not UTF-8: markers and line breaks are found by their
// UTF-8 bytes and every other byte stays as it is. On UTF-8 text it gives mergeSection's result.
QByteArray mergeSectionBytes(const QByteArray& existing, const QByteArray& section, const QByteArray& start,
                             const QByteArray& end);

// The hosts text with both managed sections as a launch writes them: the blocked-sites section from these
// domains, then the SafeSearch section from every entry. UTF-8 text is merged by mergeSection, anything
// else by mergeSectionBytes, so no byte outside the sections is lost either way.
QByteArray hostsWithSections(const QByteArray& existing, const QStringList& blockedDomains);
