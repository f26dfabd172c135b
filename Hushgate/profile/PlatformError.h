#pragma once

#include <QString>

// An error as the platform reports it: a domain, a code and a user-facing sentence. Failure messages
// shown to the user carry the sentence; log lines carry the full description.
struct PlatformError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    // Full textual rendering, e.g. Error Domain=DNSProfileService Code=1 "System extension will be ...".
    QString description() const;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};
