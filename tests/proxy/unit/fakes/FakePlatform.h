/*
 * FakeStatusSink records each BlocklistReport it receives. FakePlatform owns one of each fake and
 * hands them out together through platform().
 */
#pragma once
// Every platform service the provider needs, as fakes, ready to hand to DNSProxyProvider::create.
#include <mutex>
#include <string>
#include <vector>

#include "DNSProxyProvider.h"
#include "FakeConsoleUser.h"
#include "FakeFileReader.h"
#include "FakeNotifyCenter.h"
#include "FakeUpstreamConnector.h"
#include "ListStatus.h"

namespace hushgate::proxy::testing {

// Keeps every load report.
class FakeStatusSink : public StatusSink {
public:
    void listsLoaded(const BlocklistReport& report) override {
        const std::lock_guard lock(mutex_);
        reports_.push_back(report);
    }
    std::vector<BlocklistReport> reports() const {
        const std::lock_guard lock(mutex_);
        return reports_;
    }
    // With no report yet, returns a default-constructed report instead of failing.
    BlocklistReport last() const {
        const std::lock_guard lock(mutex_);
        return reports_.empty() ? BlocklistReport{} : reports_.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<BlocklistReport> reports_;
};

struct FakePlatform {
    FakeFileReader files;
    FakeConsoleUser consoleUser;
    FakeNotifyCenter notifyCenter;
    FakeUpstreamConnector upstream;
    FakeStatusSink status;

    ProviderPlatform platform() { return {files, consoleUser, notifyCenter, upstream, &status}; }
};

// Builds the per-user list path under /home, e.g. "u" gives
// "/home/u/.local/share/Hushgate/blocklist.txt".
inline std::string blocklistPathOf(const std::string& user) {
    return "/home/" + user + "/.local/share/Hushgate/blocklist.txt";
}

}  // namespace hushgate::proxy::testing
