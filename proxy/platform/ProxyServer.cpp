/*
 * Builds, runs and tears down the whole daemon. start creates a server and runs setUp; on any
 * failure it calls stop, so nothing is left running. setUp creates the query io_context and a
 * one-thread reload io_context, then the platform services the provider is given, and waits for
 * the provider's start callback. After that it binds the listeners, arms the signal, watchdog and
 * SIGHUP handlers, writes the status file, and only then starts the threads. stop undoes this in a
 * fixed order: the provider first, then both contexts are stopped and their threads joined, then
 * sockets and timers are closed, and the contexts are destroyed before the provider. waitForStop,
 * requestStop and the SIGTERM/SIGINT handler share stopMutex_ and stopFlag_.
 */
#include "ProxyServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <csignal>
#include <future>

#include "AsioUpstreamConnector.h"
#include "DNSProxyProvider.h"
#include "LogindConsoleUser.h"
#include "SafeFileReader.h"
#include "SystemdService.h"
#include "StatusFile.h"
#include "TcpListener.h"
#include "TcpSessionRegistry.h"
#include "UdpListener.h"
#include "UnixNotifyCenter.h"

namespace hushgate::proxy {

std::unique_ptr<ProxyServer> ProxyServer::start(const ProxyServerSettings& settings, std::string& error) {
    std::unique_ptr<ProxyServer> server(new ProxyServer());
    if (!server->setUp(settings, error)) {
        // stop copes with a partly built server: it checks each member for null before using it.
        // stopped_ turns the destructor's later call into a no-op.
        server->stop();
        return nullptr;
    }
    return server;
}

ProxyServer::ProxyServer() = default;

ProxyServer::~ProxyServer() {
    stop();
}

bool ProxyServer::setUp(const ProxyServerSettings& settings, std::string& error) {
    const CommandLine& line = settings.commandLine;
    // The concurrency hint equals the number of threads started at the end of setUp.
    io_ = std::make_unique<asio::io_context>(static_cast<int>(line.threads));

    // Hint 1: only reloadThread_ ever runs this context.
    reloadIo_ = std::make_unique<asio::io_context>(1);
    notifyCenter_ = UnixNotifyCenter::create(*reloadIo_, line.notifySocket, error);
    if (!notifyCenter_) return false;
    // An explicit file is the administrator's choice; a user's own list must belong to that user.
    files_ = std::make_unique<SafeFileReader>(line.blocklist ? SafeFileReader::anyOwnerRule()
                                                             : SafeFileReader::homeOwnerRule());
    consoleUser_ = std::make_unique<LogindConsoleUser>();
    connector_ = std::make_unique<AsioUpstreamConnector>(*io_, settings.upstreamTimeout);

    ProviderOptions options;
    options.safeDNSAddress = line.upstream.host;
    options.safeDNSPort = line.upstream.port;
    options.blocklistPath = line.blocklist;
    // systemLists stays empty unless the command line turns system lists on.
    if (line.systemLists)
        options.systemLists =
            SystemListPaths{line.builtinLists, line.disabledLists, line.adminLists, line.subscriptionLists};
    ProxyStatus facts;
    facts.pid = static_cast<long>(::getpid());
    facts.startedAt = std::chrono::system_clock::now();
    facts.upstream = line.upstream.text();
    facts.canary = hushgate::paths::canaryName;
    statusFile_ = std::make_unique<StatusFile>(line.statusFile, std::move(facts));
    options.maxPendingExchanges = settings.maxPendingExchanges;
    // The provider keeps references to files_, consoleUser_, notifyCenter_, connector_ and
    // statusFile_. stop resets provider_ after the contexts, and these services are destroyed only
    // after that.
    provider_ = DNSProxyProvider::create(
        ProviderPlatform{*files_, *consoleUser_, *notifyCenter_, *connector_, statusFile_.get()},
        std::move(options));
    // Blocks this thread until the provider's start callback fires, so no listener is bound before
    // that point. The callback's error argument is not examined.
    std::promise<void> started;
    provider_->startProxyWithOptions([&started](std::optional<std::error_code>) { started.set_value(); });
    started.get_future().wait();

    std::error_code upstreamError;
    // The upstream host must be a literal IP address. A name fails here, and start then calls stop
    // on the already started provider.
    const auto upstream = asio::ip::make_address(line.upstream.host, upstreamError);
    if (upstreamError) {
        error = "invalid upstream address " + line.upstream.text();
        return false;
    }
    auto tcpSettings = std::make_shared<TcpSettings>();
    tcpSettings->upstream = asio::ip::tcp::endpoint(upstream, line.upstream.port);
    tcpSettings->idleTimeout = settings.tcpIdleTimeout;
    tcpSettings->upstreamTimeout = settings.upstreamTimeout;
    // A single registry is shared by every TCP listener, so the session and queued-byte caps apply
    // to the daemon as a whole, not to each listener.
    tcpSettings->sessions = std::make_shared<TcpSessionRegistry>(settings.maxTcpSessions, settings.maxTcpQueuedBytes);

    if (!listen(settings, tcpSettings, error)) return false;

    // Listeners start only after every address has bound, so a bind failure in listen leaves none
    // of them serving.
    for (auto& listener : udpListeners_) listener->start();
    for (auto& listener : tcpListeners_) listener->start();
    notifyCenter_->start();
    if (settings.handleSignals) {
        // The wait is armed once and never renewed. The first SIGTERM or SIGINT only sets the stop
        // flag, on a query thread.
        signals_ = std::make_unique<asio::signal_set>(*io_, SIGTERM, SIGINT);
        signals_->async_wait([this](std::error_code ec, int) {
            if (!ec) requestStop();
        });
    }
    // Pings at half systemd's interval. For example, WatchdogSec=30s gives a ping every 15 s.
    if (const auto interval = SystemdService::watchdogPingInterval()) {
        watchdog_ = std::make_unique<asio::steady_timer>(*io_);
        pingWatchdog(*interval);
    }
    if (settings.handleSignals) {
        // Placed on reloadIo_, so a SIGHUP load runs on the low-priority reload thread, never on a
        // query thread.
        hangups_ = std::make_unique<asio::signal_set>(*reloadIo_, SIGHUP);
        reloadOnHangup();
    }
    // The status file lists the UDP listeners' local endpoints, not the requested text.
    std::vector<std::string> listen;
    for (const auto& endpoint : udpEndpoints())
        listen.push_back(
            SocketAddress{endpoint.address().to_string(), endpoint.port(), endpoint.address().is_v6()}
                .text());
    statusFile_->start(std::move(listen));
    // Started after the SIGHUP wait and the notify center are queued on reloadIo_. The work guard
    // keeps run() from returning while nothing is pending.
    reloadThread_ = std::thread([io = reloadIo_.get()] {
        // Nice 10: a tenth of a busy core, all of an idle one. Failing to lower it is harmless.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        auto work = asio::make_work_guard(*io);
        io->run();
    });
    threads_.reserve(line.threads);
    for (unsigned i = 0; i < line.threads; ++i) {
        // Each thread's run() returns only when io_->stop() is called in stop. The guard keeps it
        // alive while no query is queued.
        threads_.emplace_back([io = io_.get()] {
            auto work = asio::make_work_guard(*io);
            // A handler that ran out of memory is dropped with its query; the thread serves on.
            for (;;) {
                // A bad_alloc escaping a handler unwinds out of run(); calling run() again carries
                // on with the handlers still queued. Any other exception leaves the thread
                // function, which makes std::thread terminate the process.
                try {
                    io->run();
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
        });
    }
    return true;
}

// SIGHUP reads every list again, like a post to the notify socket; signals that arrive during a load
// are one more load.
void ProxyServer::reloadOnHangup() {
    // Re-armed from inside its own handler, only after loadBlocklist returns. Because reloadIo_
    // has one thread, two loads never overlap. The chain ends when cancel in stop delivers an
    // error.
    hangups_->async_wait([this](std::error_code ec, int) {
        if (ec) return;
        provider_->loadBlocklist();
        reloadOnHangup();
    });
}

void ProxyServer::waitForStop() {
    // The predicate covers spurious wakeups and also a requestStop that came before the wait
    // began.
    std::unique_lock lock(stopMutex_);
    stopRequested_.wait(lock, [this] { return stopFlag_; });
}

// The flag is set under the mutex before notify_all, so a waiter that is between its check and its
// wait cannot miss it.
void ProxyServer::requestStop() {
    {
        std::lock_guard lock(stopMutex_);
        stopFlag_ = true;
    }
    stopRequested_.notify_all();
}

void ProxyServer::stop() {
    // A second call returns at once, for example the destructor after start's failure path or
    // after an explicit stop.
    if (stopped_) return;
    stopped_ = true;
    if (provider_) {
        std::promise<void> stoppedProxy;
        // The provider is stopped while both contexts still run, and this waits for its callback
        // before anything else is torn down.
        provider_->stopProxyWithReason(0, [&stoppedProxy] { stoppedProxy.set_value(); });
        stoppedProxy.get_future().wait();
    }
    // stop() makes run() return in every thread, even though each thread holds a work guard.
    if (io_) io_->stop();
    if (reloadIo_) reloadIo_->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    if (reloadThread_.joinable()) reloadThread_.join();

    // No handler runs any more: sockets can be closed from here.
    std::error_code ignored;
    // The error_code overloads keep teardown from throwing.
    if (signals_) signals_->cancel(ignored);
    signals_.reset();
    watchdog_.reset();
    if (hangups_) hangups_->cancel(ignored);
    hangups_.reset();
    // Removed while started, so no stale status outlives the daemon.
    if (statusFile_) statusFile_->remove();
    for (auto& listener : udpListeners_) listener->close();
    for (auto& listener : tcpListeners_) listener->close();
    udpListeners_.clear();
    tcpListeners_.clear();
    if (notifyCenter_) notifyCenter_->close();
    // Destroys every handler still queued (exchanges, sessions) while the services they use exist.
    io_.reset();
    reloadIo_.reset();
    provider_.reset();
}

// Adopts every inherited socket first, then binds each --listen address for UDP and then TCP. A
// kind already covered by an inherited socket of the same address and port is skipped. On false,
// listeners already made stay in the vectors, and stop closes them.
bool ProxyServer::listen(const ProxyServerSettings& settings,
                         const std::shared_ptr<const TcpSettings>& tcpSettings, std::string& error) {
    const CommandLine& line = settings.commandLine;
    for (const InheritedSocket& socket : settings.inheritedSockets) {
        std::error_code ec;
        if (socket.stream) {
            if (auto tcp = TcpListener::adopt(*io_, provider_, socket.fd, tcpSettings, ec))
                tcpListeners_.push_back(tcp);
        } else {
            if (auto udp = UdpListener::adopt(*io_, provider_, socket.fd, ec)) udpListeners_.push_back(udp);
        }
        // ec can be set by either adopt call. The first socket that cannot be used fails the whole
        // setup.
        if (ec) {
            error = std::string("cannot use the ") + (socket.stream ? "TCP" : "UDP") +
                    " socket handed over for " +
                    SocketAddress{socket.address.to_string(), socket.port, socket.address.is_v6()}.text() +
                    ": " + ec.message();
            return false;
        }
    }
    // The socket unit decides the addresses; the default pair is only for a daemon that binds itself.
    if (!settings.inheritedSockets.empty() && line.defaultListen) return true;

    auto handedOver = [&](const asio::ip::address& ip, std::uint16_t port, bool stream) {
        return std::any_of(settings.inheritedSockets.begin(), settings.inheritedSockets.end(),
                           [&](const InheritedSocket& s) {
                               return s.stream == stream && s.address == ip && s.port == port;
                           });
    };
    for (const SocketAddress& address : line.listen) {
        std::error_code ec;
        const auto ip = asio::ip::make_address(address.host, ec);
        // A host that is not a literal address sets ec here, so both binds are skipped and the
        // error is reported below.
        if (!ec && !handedOver(ip, address.port, false)) {
            if (auto udp = UdpListener::create(*io_, provider_, {ip, address.port}, ec))
                udpListeners_.push_back(udp);
        }
        // TCP is tried only when the UDP step left ec clear.
        if (!ec && !handedOver(ip, address.port, true)) {
            if (auto tcp = TcpListener::create(*io_, provider_, {ip, address.port}, tcpSettings, ec))
                tcpListeners_.push_back(tcp);
        }
        // A host without IPv6 still gets the default IPv4 listener; an address asked for must bind.
        if (ec && line.defaultListen && address.v6 &&
            (ec == std::errc::address_not_available || ec == std::errc::address_family_not_supported)) {
            // The UDP socket that did bind for this address is dropped, so an address is served on
            // both protocols or on neither. For example, if UDP ::1 binds but TCP ::1 fails with
            // address_not_available, only the IPv4 default stays.
            udpListeners_.erase(
                std::remove_if(udpListeners_.begin(), udpListeners_.end(),
                               [&](const auto& l) { return l->localEndpoint().address() == ip; }),
                udpListeners_.end());
            continue;
        }
        if (ec) {
            error = "cannot listen on " + address.text() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// Each ping schedules the next one from its handler. The chain ends when the wait reports an
// error.
void ProxyServer::pingWatchdog(std::chrono::microseconds interval) {
    SystemdService::pingWatchdog();
    watchdog_->expires_after(interval);
    watchdog_->async_wait([this, interval](std::error_code ec) {
        if (!ec) pingWatchdog(interval);
    });
}

// Given in the order the listeners were added: adopted sockets first, then --listen addresses.
std::vector<asio::ip::udp::endpoint> ProxyServer::udpEndpoints() const {
    std::vector<asio::ip::udp::endpoint> out;
    for (const auto& listener : udpListeners_) out.push_back(listener->localEndpoint());
    return out;
}

std::vector<asio::ip::tcp::endpoint> ProxyServer::tcpEndpoints() const {
    std::vector<asio::ip::tcp::endpoint> out;
    for (const auto& listener : tcpListeners_) out.push_back(listener->localEndpoint());
    return out;
}

}  // namespace hushgate::proxy
