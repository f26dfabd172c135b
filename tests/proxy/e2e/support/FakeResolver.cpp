/*
 * Runs a minimal DNS server on one loopback port for both UDP and TCP, answering from a background
 * thread. The constructor binds both sockets and starts the thread; run polls them together with a
 * pipe that the destructor writes to end the loop. Each query from either transport goes through
 * respond, which builds the reply with answerFor in the current mode and records query and reply
 * under the mutex for queries() and answers(). TCP connections are served one at a time on that
 * same thread, so while one stays open, UDP waits.
 */
#include "FakeResolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace hushgate::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Like the client's read, but with a fixed two-second poll per read: a peer that sends nothing for
// that long ends the connection.
bool readExactly(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 2000) != 1) return false;
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FakeResolver::FakeResolver(Mode mode) : mode_(mode) {
    // UDP on a free port, then TCP on the same one; try again if TCP's is taken.
    for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
        // Port 0 lets the kernel pick a free UDP port, which getsockname reads back; TCP then
        // binds that number, and if it is taken, both sockets are closed and the loop tries a new
        // port, at most 50 times.
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof(address);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&address), &size);
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets TCP bind a port whose earlier connections still linger in TIME_WAIT.
        const int on = 1;
        ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (::bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(tcp_, 16) == 0) {
            port_ = ntohs(address.sin_port);
        } else {
            ::close(udp_);
            ::close(tcp_);
        }
    }
    // A zero port means every attempt failed; the pipe is made only once a port is found.
    if (port_ == 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake resolver: no port");
    thread_ = std::thread([this] { run(); });
}

// The byte on the pipe wakes run's poll so it returns; the sockets are closed only after the join,
// so the thread never polls a closed descriptor.
FakeResolver::~FakeResolver() {
    ::write(stopPipe_[1], "x", 1);
    thread_.join();
    for (int fd : {udp_, tcp_, stopPipe_[0], stopPipe_[1]}) ::close(fd);
}

std::vector<Bytes> FakeResolver::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<Bytes> FakeResolver::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

Bytes FakeResolver::answerFor(const Bytes& query, Mode mode) {
    if (mode == Mode::silent) return {};
    if (mode == Mode::garbage) return {'n', 'o', 't', ' ', 'd', 'n', 's'};
    // Shorter than a DNS header: no reply.
    if (query.size() < 12) return {};
    // End of the first question: its name, then type and class.
    std::size_t cursor = 12;
    while (cursor < query.size() && query[cursor] != 0) cursor += 1 + query[cursor];
    // cursor walks the name's length bytes up to its zero byte, and the question ends five bytes
    // later, after that zero and two type and two class bytes. With the name 1 a 1 b 0 at offsets
    // 12 to 16, cursor stops at 16 and questionEnd is 21. A name that runs past the data makes
    // questionEnd exceed the size, and no reply is built.
    const std::size_t questionEnd = cursor + 5;
    if (questionEnd > query.size()) return {};

    std::uint16_t id = static_cast<std::uint16_t>((query[0] << 8) | query[1]);
    // id is 16 bits, so a query ID of 65535 becomes 0.
    if (mode == Mode::otherId) ++id;
    Bytes out = {static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(id),
                 0x81,
                 0x80,
                 0,
                 1,
                 0,
                 1,
                 0,
                 0,
                 0,
                 0};
    // The reply repeats the question as received, so its name and type match the query's.
    out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<long>(questionEnd));
    out.insert(out.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x01, 0x2C, 0, 4, 192, 0, 2, 1});
    return out;
}

std::optional<Bytes> FakeResolver::respond(const Bytes& query) {
    // The answer is built before locking, since only the recording needs the mutex; mode_ is
    // atomic, so setMode may run on the test thread meanwhile.
    Bytes answer = answerFor(query, mode_);
    std::lock_guard lock(mutex_);
    // Every query is recorded, including those that get no reply because the mode is silent or the
    // query is malformed.
    queries_.push_back(query);
    if (answer.empty()) return std::nullopt;
    answers_.push_back(answer);
    return answer;
}

void FakeResolver::run() {
    for (;;) {
        pollfd entries[3] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(entries, 3, -1) < 0) continue;
        // The stop pipe is checked first, so queries still pending at shutdown are not answered.
        if (entries[2].revents) return;
        if (entries[0].revents & POLLIN) {
            Bytes query(65536);
            sockaddr_storage from{};
            socklen_t fromSize = sizeof(from);
            const ssize_t n = ::recvfrom(udp_, query.data(), query.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n >= 0) {
                query.resize(static_cast<std::size_t>(n));
                // The reply goes to the sender address that recvfrom filled in.
                if (auto answer = respond(query))
                    ::sendto(udp_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from),
                             fromSize);
            }
        }
        if (entries[1].revents & POLLIN) {
            const int connection = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                // Serving the connection blocks the loop until the client closes it or stays quiet
                // for two seconds.
                serveTcp(connection);
                ::close(connection);
            }
        }
    }
}

void FakeResolver::serveTcp(int connection) {
    for (;;) {
        std::uint8_t prefix[2];
        if (!readExactly(connection, prefix, 2)) return;
        Bytes query((std::size_t{prefix[0]} << 8) | prefix[1]);
        if (!readExactly(connection, query.data(), query.size())) return;
        const auto answer = respond(query);
        // Without a reply the connection stays open and the next framed query is read.
        if (!answer) continue;
        Bytes framed = {static_cast<std::uint8_t>(answer->size() >> 8),
                        static_cast<std::uint8_t>(answer->size())};
        framed.insert(framed.end(), answer->begin(), answer->end());
        ::send(connection, framed.data(), framed.size(), MSG_NOSIGNAL);
    }
}

}  // namespace hushgate::test
