#pragma once
// Every platform service the provider needs, as fakes, ready to hand to DNSProxyProvider::create.
#include <string>

#include "DNSProxyProvider.h"
#include "FakeConsoleUser.h"
#include "FakeFileReader.h"
#include "FakeNotifyCenter.h"
#include "FakeUpstreamConnector.h"

namespace hushgate::proxy::testing {

struct FakePlatform {
    FakeFileReader files;
    FakeConsoleUser consoleUser;
    FakeNotifyCenter notifyCenter;
    FakeUpstreamConnector upstream;

    ProviderPlatform platform() { return {files, consoleUser, notifyCenter, upstream}; }
};

inline std::string blocklistPathOf(const std::string& user) {
    return "/home/" + user + "/.local/share/Hushgate/blocklist.txt";
}

}  // namespace hushgate::proxy::testing
