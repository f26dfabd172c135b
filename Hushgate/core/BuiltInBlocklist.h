#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// The adult domains shipped with the application, one per line in the resource :/nsfw_blocklist.txt.

// Splits at every line break (LF, VT, FF, CR, U+0085, U+2028, U+2029), trims tabs and space
// separators, and drops empty and "#" lines. Entries are kept as written. Empty for invalid UTF-8.
QStringList parseBuiltInBlocklist(const QByteArray& utf8);

// Reads and parses the list; empty when the file is missing or unreadable.
QStringList loadBuiltInBlocklist(const QString& path = QStringLiteral(":/nsfw_blocklist.txt"));

// Read once per process, on first use.
const QStringList& builtInBlocklist();
const QSet<QString>& builtInBlocklistSet();
