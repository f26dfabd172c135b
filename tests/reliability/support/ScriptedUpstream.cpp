/*
 * Runs a UDP resolver on a loopback port in its own thread. The constructor binds the socket,
 * opens a stop pipe and starts run, which polls both, counts every datagram, and queues the
 * behaviour's reply (none, a fixed junk message, or answerFor's answer) to be sent after the
 * configured delay. The destructor writes to the pipe, which ends run, and joins the thread before
 * closing the descriptors, so run never uses a closed socket. received_ and sent_ are atomics
 * because the test thread reads them while run updates them. closedLoopbackPort looks for a port
 * below the ephemeral range that nothing holds.
 */
#include "ScriptedUpstream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <stdexcept>

namespace hushgate::test {

namespace {

// Binds to port 0 so the kernel picks a free port, then reads it back with getsockname into
// `port`.
int boundLoopbackSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a loopback UDP socket");
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

ScriptedUpstream::ScriptedUpstream(Behaviour behaviour, std::chrono::milliseconds delay)
    : behaviour_(behaviour), delay_(delay) {
    fd_ = boundLoopbackSocket(port_);
    // 8 << 20 is 8 MiB; the kernel caps the request at its own maximum.
    const int bufferSize = 8 << 20;  // a burst of queries must not be lost before it is counted
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The thread starts last, after fd_ and both pipe ends exist, because run uses them right
    // away.
    thread_ = std::thread([this] { run(); });
}

ScriptedUpstream::~ScriptedUpstream() {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

Bytes ScriptedUpstream::answerFor(const Bytes& query) {
    Bytes answer = query;
    // A datagram shorter than a DNS header is sent back unchanged.
    if (answer.size() < 12) return answer;
    answer[2] |= 0x80;
    answer[3] |= 0x80;
    answer[6] = 0;
    answer[7] = 1;
    const Bytes record = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 192, 0, 2, 1};
    answer.insert(answer.end(), record.begin(), record.end());
    return answer;
}

void ScriptedUpstream::run() {
    struct Pending {
        std::chrono::steady_clock::time_point due;
        Bytes answer;
        sockaddr_storage from;
        socklen_t fromSize;
    };
    std::deque<Pending> pending;  // in arrival order, so also in order of due time
    for (;;) {
        // With nothing queued, poll wakes every 200 ms; otherwise it sleeps only until the
        // earliest reply is due, or 0 if that reply is already late.
        int waitMs = 200;
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due -
                                                                                    std::chrono::steady_clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entries[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        ::poll(entries, 2, waitMs);
        // Stop is checked before sending or reading, so replies still queued are dropped once the
        // destructor asks to stop.
        if (entries[1].revents) return;
        // Sends every reply now due; a failed sendto is not counted in sent_, but the reply still
        // leaves the queue.
        while (!pending.empty() && pending.front().due <= std::chrono::steady_clock::now()) {
            const Pending& next = pending.front();
            if (::sendto(fd_, next.answer.data(), next.answer.size(), 0, reinterpret_cast<const sockaddr*>(&next.from),
                         next.fromSize) >= 0)
                ++sent_;
            pending.pop_front();
        }
        // Nothing is read after a timeout; that pass only served the queue.
        if (!(entries[0].revents & POLLIN)) continue;
        for (;;) {
            std::uint8_t buffer[65536];
            Pending item{};
            item.fromSize = sizeof(item.from);
            // MSG_DONTWAIT lets the inner loop drain all waiting datagrams and leave once recvfrom
            // fails with nothing left.
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&item.from), &item.fromSize);
            if (n < 0) break;
            ++received_;
            const Bytes query(buffer, buffer + n);
            switch (behaviour_) {
                case Behaviour::silent:
                    // continue goes to the next recvfrom, so a silent upstream counts the query
                    // but queues nothing.
                    continue;
                case Behaviour::garbage:
                    item.answer = {0xDE, 0xAD, 0xBE, 0xEF, 0x00};
                    break;
                case Behaviour::answer:
                    item.answer = answerFor(query);
                    break;
            }
            // The due time is arrival plus one fixed delay, which keeps the deque sorted by due
            // time.
            item.due = std::chrono::steady_clock::now() + delay_;
            pending.push_back(std::move(item));
        }
    }
}

std::uint16_t closedLoopbackPort() {
    // Below the ephemeral range: a port the kernel might hand to the daemon's own upstream socket
    // would let that socket talk to itself.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 32768;
    range >> low;
    // Tries the 10000 ports just below the start of the ephemeral range, e.g. 22768 to 32767 when
    // it starts at 32768; a start of 12000 or lower begins the search at 2000.
    for (unsigned port = low > 12000 ? low - 10000 : 2000; port < low; ++port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A successful bind shows nothing holds the port on loopback; the socket is closed at once
        // so the port stays free.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (free) return static_cast<std::uint16_t>(port);
    }
    throw std::runtime_error("no closed loopback port below the ephemeral range");
}

}  // namespace hushgate::test
