#pragma once

#include <QString>

#include <optional>

struct AdminHelperResult;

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

// How one request to the administrator helper failed, or nullopt when it succeeded. `tool` names what
// the helper ran, in a failure without error output; `refusal` is the sentence for a refused prompt.
std::optional<PlatformError> privilegedCommandError(const QString& domain, const QString& tool,
                                                    const QString& refusal, const AdminHelperResult& result);
