#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Edits of the root-owned list and configuration files, text in and text out. Lines the edit is not
// about (comments, hand-written entries, bytes that are not UTF-8) stay exactly as they were.

struct ListEdit {
    QByteArray text;      // the whole new file
    QStringList changed;  // what was added or removed, for the journal; empty when nothing changed
};

// The administrator's list with each name (normalized) that no line holds yet appended.
ListEdit withNames(const QByteArray& list, const QStringList& names);
// The list without the lines that hold one of the names.
ListEdit withoutNames(const QByteArray& list, const QStringList& names);

// The disabled built-in lists with the stem, or without it.
ListEdit withStem(const QByteArray& disabled, const QString& stem);
ListEdit withoutStem(const QByteArray& disabled, const QString& stem);

// The subscriptions with NAME's line set to "NAME URL" (or "NAME URL insecure"), or without NAME's line.
ListEdit withSubscription(const QByteArray& conf, const QString& name, const QString& url, bool insecure);
ListEdit withoutSubscription(const QByteArray& conf, const QString& name);
bool hasSubscription(const QByteArray& conf, const QString& name);
