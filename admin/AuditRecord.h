#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One journal entry per request: who asked, what changed and how it ended.

struct Caller {
    std::optional<unsigned> uid;  // from polkit's PKEXEC_UID; absent when run by root directly
    QString userName;             // empty when the uid names no user
};

// The caller as polkit's environment names it: PKEXEC_UID's value, else the real uid.
Caller callerFrom(const QByteArray& pkexecUid, unsigned realUid,
                  const std::function<QString(unsigned)>& userNameOf);

// "FIELD=value" items for sd_journal_sendv: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and HUSHGATE_*.
QList<QByteArray> auditFields(const QString& operation, const QString& change, const Caller& caller,
                              int status, const QString& detail);
