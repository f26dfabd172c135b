// hushgate-fake-upstream: a resolver that knows every name, for benchmarks on loopback.
// Answers each query with a fixed A (192.0.2.1) or AAAA (2001:db8::1) record and the query's ID,
// in batches (recvmmsg/sendmmsg) so that it is never the bottleneck of a comparison.
//
//   hushgate-fake-upstream [--listen 127.0.0.1:PORT] [--lifetime SECONDS]
//
// Prints "ready" once bound; exits on SIGTERM/SIGINT or after its lifetime (default 900 s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "DnsWire.h"

namespace {

// Each recvmmsg/sendmmsg call handles up to 64 datagrams, each in its own 1536-byte slot.
constexpr int batch = 64;
constexpr std::size_t slot = 1536;
// Set by the signal handler and polled by the main loop between receives.
std::atomic<bool> stopping = false;

void onSignal(int) {
    stopping = true;
}

bool parseAddress(std::string_view text, sockaddr_in& address) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string host(text.substr(0, colon));
    const int port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return port > 0 && port < 65536 && inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

int usage() {
    std::fputs("usage: hushgate-fake-upstream [--listen 127.0.0.1:PORT] [--lifetime SECONDS]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    sockaddr_in listen{};
    parseAddress("127.0.0.1:5300", listen);
    long lifetime = 900;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--listen" && i + 1 < argc) {
            if (!parseAddress(argv[++i], listen)) {
                std::fprintf(stderr, "hushgate-fake-upstream: bad address %s\n", argv[i]);
                return 2;
            }
        } else if (option == "--lifetime" && i + 1 < argc) {
            lifetime = std::atol(argv[++i]);
        } else {
            return usage();
        }
    }
    // Only the first octet is checked, so any 127.x.y.z address is accepted.
    if (ntohl(listen.sin_addr.s_addr) >> 24 != 127) {
        std::fputs("hushgate-fake-upstream: listens on loopback only\n", stderr);
        return 2;
    }

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 8 MiB receive and send buffers let bursts queue instead of being dropped.
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    // Wake up now and then to notice a signal or the end of the lifetime.
    const timeval tick{0, 200'000};
    // Without this timeout, recvmmsg would block until traffic arrives, and the loop's stop checks
    // would not run.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&listen), sizeof listen) != 0) {
        std::perror("hushgate-fake-upstream: bind");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    // Static, so the two 96 KiB buffer arrays (64 × 1536 bytes each) do not live on the stack.
    static std::array<std::array<std::uint8_t, slot>, batch> in;
    static std::array<std::array<std::uint8_t, slot>, batch> out;
    // sockaddr_in6 has room for any inet sender address; on this IPv4 socket only its sockaddr_in
    // part gets filled.
    std::array<sockaddr_in6, batch> peers{};
    std::array<iovec, batch> inVectors{};
    std::array<iovec, batch> outVectors{};
    std::array<mmsghdr, batch> received{};
    std::array<mmsghdr, batch> replies{};
    for (int i = 0; i < batch; ++i) {
        inVectors[i] = {in[i].data(), slot};
        received[i].msg_hdr.msg_iov = &inVectors[i];
        received[i].msg_hdr.msg_iovlen = 1;
        received[i].msg_hdr.msg_name = &peers[i];
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    unsigned long long answered = 0;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        // recvmmsg overwrites msg_namelen with each sender's real length, so it is restored to the
        // full buffer size before every call.
        for (auto& message : received) {
            message.msg_hdr.msg_namelen = sizeof(sockaddr_in6);
        }
        // MSG_WAITFORONE blocks only for the first datagram, then takes whatever else is already
        // queued, up to 64.
        const int count = recvmmsg(fd, received.data(), batch, MSG_WAITFORONE, nullptr);
        if (count <= 0) {
            continue;
        }
        int ready = 0;
        // i walks the received queries and ready counts the replies built so far. A query that
        // writeFakeAnswer rejects takes no reply slot, so ready can lag behind i.
        for (int i = 0; i < count; ++i) {
            const std::size_t length = hushgate::bench::writeFakeAnswer(
                std::span(in[i].data(), received[i].msg_len), std::span(out[ready].data(), slot));
            if (length == 0) {
                continue;
            }
            outVectors[ready] = {out[ready].data(), length};
            replies[ready].msg_hdr = {};
            replies[ready].msg_hdr.msg_iov = &outVectors[ready];
            replies[ready].msg_hdr.msg_iovlen = 1;
            // Each reply goes back to the address its query came from.
            replies[ready].msg_hdr.msg_name = &peers[i];
            replies[ready].msg_hdr.msg_namelen = received[i].msg_hdr.msg_namelen;
            ++ready;
        }
        // sendmmsg may send only part of the batch, so the rest is retried from where it stopped.
        for (int sent = 0; sent < ready;) {
            const int n = sendmmsg(fd, replies.data() + sent, static_cast<unsigned>(ready - sent), 0);
            if (n <= 0) {
                break;  // a full socket buffer drops the rest, as a real server would
            }
            sent += n;
        }
        answered += static_cast<unsigned>(ready);
    }
    close(fd);
    std::fprintf(stderr, "hushgate-fake-upstream: answered %llu queries\n", answered);
    return 0;
}
