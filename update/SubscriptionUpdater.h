#pragma once
// One fetch of one subscription: download (conditional), parse, replace the list whole, record the
// outcome in NAME.state.json. Any failure keeps the previous good copy in force.
#include <string>

#include "FetchState.h"
#include "HttpDownload.h"
#include "SubscriptionConfig.h"
#include "UpdateProgress.h"

namespace hushgate::update {

struct UpdateOutcome {
    FetchState state;
    bool changed = false;  // the list file was replaced
    bool failed = false;
};

class SubscriptionUpdater {
public:
    SubscriptionUpdater(std::string subscriptionDir, DownloadLimits limits, UpdateProgress& progress)
        : dir_(std::move(subscriptionDir)), limits_(limits), progress_(progress) {}

    UpdateOutcome update(const Subscription& subscription);

    std::string listPath(const std::string& name) const { return dir_ + "/" + name + ".txt"; }
    std::string statePath(const std::string& name) const { return dir_ + "/" + name + ".state.json"; }

private:
    std::string dir_;
    DownloadLimits limits_;
    UpdateProgress& progress_;
};

// True when the body is a web page rather than a list: an HTML type, or HTML markup at its start.
bool looksLikeWebPage(std::string_view contentType, std::string_view body);

}  // namespace hushgate::update
