#pragma once

#include "SafeSearchEntries.h"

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

// Replaces the text from the start marker through the first end marker after it with the section;
// without such a pair, appends the section after a blank line to the text stripped of outer line breaks.
QString mergeSection(const QString& existing, const QString& section, const QString& start,
                     const QString& end);
