#pragma once

#include "AdminHelper.h"

#include <QString>
#include <QStringList>

#include <optional>

// The hosts installation as one `hosts` request to the administrator helper, and how its answer reads.

// What the installation came to: message is absent exactly when success is true.
struct HostsInstallOutcome {
    bool success = false;
    std::optional<QString> message;
};

// The names that may reach the hosts file: each domain that is valid, normalized; the others are left
// out, so no stored row (a line break, a stray address) becomes a hosts line of its own.
QStringList hostsRequestNames(const QStringList& domains);

// Judges the helper's answer.
HostsInstallOutcome hostsInstallOutcome(const AdminHelperResult& result);
