#pragma once
// The running daemon: io_context and its threads, the provider with its Linux services, a UDP and a
// TCP listener per address, the notify socket, SIGTERM/SIGINT handling, SIGHUP reloads and the status
// file.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "SystemdService.h"

namespace hushgate::proxy {

class DNSProxyProvider;
class UnixNotifyCenter;
class SafeFileReader;
class StatusFile;
class LogindConsoleUser;
class AsioUpstreamConnector;
class UdpListener;
class TcpListener;
struct TcpSettings;

struct ProxyServerSettings {
    CommandLine commandLine;
    std::chrono::steady_clock::duration upstreamTimeout = std::chrono::seconds(5);
    std::chrono::steady_clock::duration tcpIdleTimeout = std::chrono::seconds(10);
    bool handleSignals = true;
    // The ceilings that keep a local user's flood from running the daemon out of descriptors. Against
    // the unit's LimitNOFILE=8192:
    //     4,096 upstream exchanges (one socket each, UDP or TCP)
    //   + 1,024 TCP client sessions (one socket each; +1 for a moment while one is evicted)
    //   +     3 per listen address (UDP socket, its waiting duplicate, TCP acceptor): 6 for the pair
    //   +   ~20 fixed: stdio, two io_contexts (epoll, eventfd, timerfd each), the signal pipe, the
    //           notify socket, the journal, and a list file, the status file or sd-login open briefly
    //   = ~5,150, which leaves ~3,000 (over a third) spare for whatever this sum has missed.
    std::size_t maxPendingExchanges = 4096;
    std::size_t maxTcpSessions = 1024;
    // Answers queued for TCP clients that have not taken them, over every session. Against the unit's
    // MemoryMax=384M: the lists' peak while a reload builds beside the table in force (about 150 MiB at
    // the user list's cap) + these 32 MiB + at most one answer beyond them per session (1,024 x 64 KiB
    // = 64 MiB) is 246 MiB. Without the budget, 1,024 clients that never read could hold 80 answers
    // each of up to 64 KiB: 5 GiB. (An exchange's answer buffer lives only while the resolver sends it.)
    std::size_t maxTcpQueuedBytes = std::size_t{32} << 20;
    // Sockets handed over by the service manager. When there are any, they are the listeners and
    // only an address given with --listen that none of them covers is bound as well.
    std::vector<InheritedSocket> inheritedSockets;
};

class ProxyServer {
public:
    // Starts the provider (its first load done), binds every address and the notify socket, and runs
    // the threads. Gives nothing and a one-line `error` when anything cannot be set up; nothing is
    // left running then.
    static std::unique_ptr<ProxyServer> start(const ProxyServerSettings& settings, std::string& error);
    ~ProxyServer();

    // Blocks until SIGTERM or SIGINT arrives (with handleSignals) or requestStop is called.
    void waitForStop();
    void requestStop();
    // Stops the provider and the threads, closes every socket and removes the notify socket file.
    void stop();

    std::vector<asio::ip::udp::endpoint> udpEndpoints() const;
    std::vector<asio::ip::tcp::endpoint> tcpEndpoints() const;

private:
    ProxyServer();
    bool setUp(const ProxyServerSettings& settings, std::string& error);
    bool listen(const ProxyServerSettings& settings, const std::shared_ptr<const TcpSettings>& tcpSettings,
                std::string& error);
    void pingWatchdog(std::chrono::microseconds interval);
    void reloadOnHangup();

    std::unique_ptr<asio::io_context> io_;
    // Reloads run here, apart from the query threads and at a lower priority, so that parsing a
    // large list never holds up an answer.
    std::unique_ptr<asio::io_context> reloadIo_;
    std::thread reloadThread_;
    std::unique_ptr<UnixNotifyCenter> notifyCenter_;
    std::unique_ptr<SafeFileReader> files_;
    std::unique_ptr<LogindConsoleUser> consoleUser_;
    std::unique_ptr<AsioUpstreamConnector> connector_;
    std::shared_ptr<DNSProxyProvider> provider_;
    std::vector<std::shared_ptr<UdpListener>> udpListeners_;
    std::vector<std::shared_ptr<TcpListener>> tcpListeners_;
    std::unique_ptr<asio::signal_set> signals_;
    // Runs on the query threads: a serving loop that hangs stops the pings.
    std::unique_ptr<asio::steady_timer> watchdog_;
    std::unique_ptr<asio::signal_set> hangups_;  // SIGHUP: reload, on the reload thread
    std::unique_ptr<StatusFile> statusFile_;
    std::vector<std::thread> threads_;
    std::mutex stopMutex_;
    std::condition_variable stopRequested_;
    bool stopFlag_ = false;
    bool stopped_ = false;
};

}  // namespace hushgate::proxy
