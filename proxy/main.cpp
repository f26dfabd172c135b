// hushgate-proxy: the DNS filtering daemon.
#include <malloc.h>
#include <sys/resource.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "ProxyServer.h"
#include "SystemdService.h"

namespace {

constexpr const char* program = "hushgate-proxy";

void logFirstLight() {
    // Finished text only; the journal's fields say where it comes from.
    if (sd_journal_send("MESSAGE=%s", "first light", "PRIORITY=%d", LOG_DEBUG, "SYSLOG_IDENTIFIER=%s",
                        program, "HUSHGATE_SUBSYSTEM=%s", "com.tarnwick.hushgate.network-extension",
                        "HUSHGATE_CATEGORY=%s", "dns", nullptr) < 0) {
        openlog(program, LOG_PID, LOG_DAEMON);
        syslog(LOG_DEBUG, "%s", "first light");
        closelog();
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hushgate::proxy;

    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = parseCommandLine(args, std::thread::hardware_concurrency());
    if (!parsed.commandLine) {
        std::cerr << program << ": " << parsed.error << " (see --help)" << std::endl;
        return 2;
    }
    const CommandLine& line = *parsed.commandLine;
    if (line.help) {
        std::cout << usageText << std::flush;
        return 0;
    }

    // Every blocklist buffer is megabytes: keep such blocks in mappings of their own, returned to the
    // system when freed. Left to glibc's sliding threshold they end up in the heap, and each reload
    // leaves the old list's memory behind (RSS tripled after ten reloads of a 1M list).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    // The caps keep descriptors within the unit's LimitNOFILE; started by hand the soft limit (often
    // 1,024) would cut in below them, so take what the hard limit allows.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    logFirstLight();
    // A client that hangs up mid-answer must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    ProxyServerSettings settings;
    settings.commandLine = line;
    std::string error;
    auto inherited = SystemdService::takeInheritedSockets(error);
    if (!inherited) {
        std::cerr << program << ": " << error << std::endl;
        return 1;
    }
    settings.inheritedSockets = std::move(*inherited);
    auto server = ProxyServer::start(settings, error);
    if (!server) {
        std::cerr << program << ": " << error << std::endl;
        return 1;
    }

    std::string addresses;
    for (const auto& endpoint : server->udpEndpoints()) {
        const SocketAddress address{endpoint.address().to_string(), endpoint.port(),
                                    endpoint.address().is_v6()};
        addresses += (addresses.empty() ? "" : ", ") + address.text();
    }
    std::cout << program << " ready: answering on " << addresses << " (UDP and TCP), upstream "
              << line.upstream.text() << std::endl;
    SystemdService::notifyReady("answering on " + addresses);

    server->waitForStop();
    SystemdService::notifyStopping();
    server->stop();
    return 0;
}
