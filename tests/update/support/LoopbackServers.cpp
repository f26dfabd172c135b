/*
 * Loopback servers that a test runs while a program under test talks to them. Each server owns one
 * socket and, for the HTTP server and the DNS responder, one thread. That thread polls in 50 ms
 * slices and checks stopping_ between slices, so the destructor only sets the flag, joins and
 * closes the socket. The HTTP server takes one connection at a time: it reads the head, records
 * the request under mutex_ before it calls the answer function, and writes the scripted answer,
 * which may stall or be cut short. The datagram receiver has no thread and only reads when
 * received() is called.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace hushgate::test {

namespace {

// The zeroed address leaves port 0, so the kernel picks a free port, and getsockname reads back
// which one it chose.
std::uint16_t bindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// MSG_NOSIGNAL makes a peer that has already closed, such as a client that gave up at its byte
// cap, give an error here instead of a SIGPIPE that would end the test process; the loop covers
// partial sends.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string text) {
    // tolower needs a value in unsigned char range, so a byte above 127 is converted before the
    // call.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        default:
            // Other codes get a generic reason phrase; only the number on the status line is
            // tested.
            return "Status";
    }
}

}  // namespace

HttpTestServer::HttpTestServer(std::function<HttpAnswer(const HttpRequest&)> answer)
    : answer_(std::move(answer)) {
    // SO_REUSEADDR lets a new server bind even while ports from earlier tests are still in
    // TIME_WAIT.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    port_ = bindLoopback(listener_);
    ::listen(listener_, 8);
    // The thread starts only after the listener is bound and listening, so serve() never sees an
    // unset socket.
    thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
    // serve() and handle() notice the flag within one 50 ms poll or 20 ms stall step, which bounds
    // how long the join waits.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string HttpTestServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<HttpRequest> HttpTestServer::requests() const {
    // The server thread appends from handle(), so the copy is taken under the lock.
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpTestServer::serve() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        // The short poll keeps the stopping check frequent; connections are handled one after
        // another, never in parallel.
        if (::poll(&wait, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        handle(client);
        ::close(client);
    }
}

void HttpTestServer::handle(int client) {
    std::string head;
    // The head is read until the blank line, for at most 5 seconds; a peer that closes first ends
    // the connection with no answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !stopping_) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        char buffer[2048];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos) return;
    const std::string first = head.substr(0, lineEnd);
    const auto space = first.find(' ');
    // The target lies between the first and last space: for "GET /hosts.txt HTTP/1.1" that is
    // substr(4, 10), which gives "/hosts.txt".
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    for (std::size_t start = lineEnd + 2; start < head.size();) {
        const std::size_t end = head.find("\r\n", start);
        // end == start is the empty line that ends the head.
        if (end == std::string::npos || end == start) break;
        const std::string line = head.substr(start, end - start);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are lower-cased and leading spaces are cut from values; a repeated header
            // keeps its last value.
            request.headers[lower(line.substr(0, colon))] = value;
        }
        start = end + 2;
    }
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the answer is built, so requests() counts it even when
        // the answer later stalls or is cut off.
        requests_.push_back(request);
    }
    const HttpAnswer answer = answer_(request);
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    // A 304 carries neither a Content-Length nor a body.
    if (answer.status != 304) response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    response += "Connection: close\r\n";
    for (const auto& [name, value] : answer.headers) response += name + ": " + value + "\r\n";
    response += "\r\n";
    if (!sendAll(client, response.data(), response.size())) return;
    // The stall goes in 20 ms steps so that destroying the server ends it early instead of waiting
    // out, say, the 10 s of the slow case.
    for (auto waited = std::chrono::milliseconds(0); waited < answer.stallBeforeBody && !stopping_;
         waited += std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stopping_ || answer.status == 304) return;
    // sendOnly defaults to npos, which sends the whole body; a smaller value sends fewer bytes
    // than Content-Length promised before the connection is closed.
    const std::size_t size = std::min(answer.sendOnly, answer.body.size());
    sendAll(client, answer.body.data(), size);
}

NameErrorResponder::NameErrorResponder() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    port_ = bindLoopback(socket_);
    thread_ = std::thread([this] {
        while (!stopping_) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            unsigned char buffer[512];
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // A DNS header is 12 bytes, so anything shorter cannot be a query and is ignored.
            if (n < 12) continue;
            buffer[2] = static_cast<unsigned char>(buffer[2] | 0x80);  // a reply
            // The upper four bits of the byte are kept and the low four, the RCODE, are set to 3;
            // the reply has the same length as the query, so its id and question come back
            // unchanged.
            buffer[3] = static_cast<unsigned char>((buffer[3] & 0xF0) | 3);
            ::sendto(socket_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                     size);
        }
    });
}

NameErrorResponder::~NameErrorResponder() {
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

DatagramReceiver::DatagramReceiver(const std::string& path) : path_(path) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind");
}

DatagramReceiver::~DatagramReceiver() {
    ::close(socket_);
    ::unlink(path_.c_str());
}

// Payloads pile up across calls, so each call returns everything received since construction.
std::vector<std::string> DatagramReceiver::received(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{socket_, POLLIN, 0};
        // While nothing has arrived the poll waits out the time left; once something has arrived
        // it polls with zero delay, only to drain datagrams already queued, and the loop ends on
        // the first empty poll.
        const int waitMs = payloads_.empty() ? static_cast<int>(std::max<long>(left.count(), 0)) : 0;
        if (::poll(&wait, 1, waitMs) <= 0) break;
        char buffer[512];
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n < 0) break;
        payloads_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return payloads_;
}

}  // namespace hushgate::test
