#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <variant>

// The helper's request, read from standard input and checked before anything is touched.

struct AdminRequest {
    QString operation;
    QStringList arguments;  // as sent; names still to be normalized

    friend bool operator==(const AdminRequest&, const AdminRequest&) = default;
};

// Why a request is refused: AdminProtocol's status and one line for the caller.
struct AdminRefusal {
    int status = 0;
    QString reason;

    friend bool operator==(const AdminRefusal&, const AdminRefusal&) = default;
};

// The request in the helper's grammar with every argument valid, or why not. Bytes past
// AdminProtocol::requestSizeLimit are refused before anything else.
std::variant<AdminRequest, AdminRefusal> parseAdminRequest(const QByteArray& bytes);

// A subscription's or built-in list's name: [a-z0-9][a-z0-9-]{0,31}.
bool isListName(const QString& name);
// An http or https URL of at most 2048 bytes, printable ASCII without spaces.
bool isSubscriptionUrl(const QString& url);
