/*
 * Shapes one journal entry per helper request. It works out who called through pkexec, then builds
 * the readable MESSAGE and the HUSHGATE_* fields. Success is logged at notice priority and any
 * other status at warning. Caller uid and user fields are added only when a uid is known.
 */
#include "AuditRecord.h"

#include <syslog.h>

namespace {

QString callerText(const Caller& caller) {
    if (!caller.uid) return QStringLiteral("root (no polkit caller)");
    const QString name = caller.userName.isEmpty() ? QStringLiteral("unknown user") : caller.userName;
    return name + QStringLiteral(" (uid %1)").arg(*caller.uid);
}

// Journal field values are single lines here; the request's own text never contains a line break.
QByteArray field(const char* name, const QString& value) {
    QString flat = value;
    flat.replace(u'\n', u' ');
    return QByteArray(name) + '=' + flat.toUtf8();
}

}  // namespace

Caller callerFrom(const QByteArray& pkexecUid, unsigned realUid,
                  const std::function<QString(unsigned)>& userNameOf) {
    bool ok = false;
    // An empty or non-numeric PKEXEC_UID fails to parse, so the real uid decides, and a real uid
    // of 0 means root ran the helper directly.
    const unsigned uid = pkexecUid.toUInt(&ok);
    if (ok) return {uid, userNameOf(uid)};
    if (realUid == 0) return {std::nullopt, {}};
    return {realUid, userNameOf(realUid)};
}

QList<QByteArray> auditFields(const QString& operation, const QString& change, const Caller& caller,
                              int status, const QString& detail) {
    const QString result =
        status == 0 ? QStringLiteral("done") : QStringLiteral("refused or failed with status %1").arg(status);
    QString message = operation + QStringLiteral(" asked by ") + callerText(caller) + QStringLiteral(": ");
    // The message reads "operation asked by caller: change; result (detail)", and the change and
    // detail parts are dropped when empty.
    if (!change.isEmpty()) message += change + QStringLiteral("; ");
    message += result;
    if (!detail.isEmpty()) message += QStringLiteral(" (") + detail + u')';
    QList<QByteArray> fields{
        field("MESSAGE", message),
        QByteArray("PRIORITY=") + QByteArray::number(status == 0 ? LOG_NOTICE : LOG_WARNING),
        QByteArrayLiteral("SYSLOG_IDENTIFIER=hushgate-admin"),
        field("HUSHGATE_OPERATION", operation),
        field("HUSHGATE_CHANGE", change),
        QByteArray("HUSHGATE_RESULT=") + QByteArray::number(status)};
    if (caller.uid) {
        fields.append(QByteArray("HUSHGATE_CALLER_UID=") + QByteArray::number(*caller.uid));
        fields.append(field("HUSHGATE_CALLER_USER", caller.userName));
    }
    return fields;
}
