#pragma once
// Servers a test runs on loopback, each on a thread of its own until it is destroyed: an HTTP server
// with scripted answers, a DNS responder that answers NXDOMAIN, and a Unix datagram receiver.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hushgate::test {

struct HttpRequest {
    std::string target;                          // "/list.txt"
    std::map<std::string, std::string> headers;  // names lower-cased
};

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length says the whole body, but only this many bytes are sent before the connection closes.
    std::size_t sendOnly = std::string::npos;
    // Headers go out at once; the body waits this long (the server stops waiting when destroyed).
    std::chrono::milliseconds stallBeforeBody{0};
};

class HttpTestServer {
public:
    explicit HttpTestServer(std::function<HttpAnswer(const HttpRequest&)> answer);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string url(const std::string& target) const;
    std::vector<HttpRequest> requests() const;

private:
    void serve();
    void handle(int client);

    std::function<HttpAnswer(const HttpRequest&)> answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

// Answers every DNS query on 127.0.0.1:port() with its own id and RCODE 3 (NXDOMAIN).
class NameErrorResponder {
public:
    NameErrorResponder();
    ~NameErrorResponder();
    NameErrorResponder(const NameErrorResponder&) = delete;
    NameErrorResponder& operator=(const NameErrorResponder&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Binds a Unix datagram socket at `path` and keeps what arrives.
class DatagramReceiver {
public:
    explicit DatagramReceiver(const std::string& path);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;
    // Waits up to `timeout` for at least one datagram; returns every payload so far.
    std::vector<std::string> received(std::chrono::milliseconds timeout = std::chrono::seconds(2));

private:
    int socket_ = -1;
    std::string path_;
    std::vector<std::string> payloads_;
};

}  // namespace hushgate::test
