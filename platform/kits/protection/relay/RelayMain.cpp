// The protection kit's relay for plain HTTP: lh_kit_relay PORT LOG
//
// Listens on 127.0.0.1:PORT and serves each client connection on a thread of its own (see
// ClientConnection), appending every request line it receives to LOG. Up to 1,024 client
// connections are served at once; a new client beyond that takes the slot of the connection
// idle longest, or, when every one is serving a request, is answered 503. Runs until it is
// signalled to end; nothing it keeps outlives it but the log.
//
// LH_KIT_RELAY_HEAD_SECONDS (1 to 30, default 30): the time a whole head may take.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "ClientConnection.h"
#include "Slots.h"

namespace {

// Client connections served at once.
constexpr size_t kMaxConnections = 1024;

int listenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Each connection holds two descriptors (client and origin); refused ones wait a moment too.
void raiseDescriptorLimit() {
    constexpr rlim_t kWanted = 2 * (kMaxConnections + 64) + relay::Refusals::kMaxPending + 64;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < kWanted)
        std::fprintf(stderr, "lh_kit_relay: only %llu descriptors: fewer clients can be served at once\n",
                     static_cast<unsigned long long>(limit.rlim_cur));
}

// Says it at most once a second (a flood of clients is not a flood of lines).
void warnNowAndThen(const char* what) {
    static std::chrono::steady_clock::time_point last;
    auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point() && now - last < std::chrono::seconds(1)) return;
    last = now;
    std::fprintf(stderr, "lh_kit_relay: %s\n", what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lh_kit_relay PORT LOG\n");
        return 2;
    }
    char* end = nullptr;
    long port = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || port <= 0 || port > 65535) {
        std::fprintf(stderr, "lh_kit_relay: not a port: %s\n", argv[1]);
        return 2;
    }
    int logFd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        std::perror("lh_kit_relay: the request log");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();
    int listener = listenOn(static_cast<int>(port));
    if (listener < 0) {
        std::perror("lh_kit_relay: listening");
        return 1;
    }
    static relay::Slots slots(kMaxConnections);
    static relay::Refusals refusals;
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        bool endedIdle = false;
        relay::Slots::Entry* slot = slots.admit(client, endedIdle);
        if (endedIdle) warnNowAndThen("every slot held: the connection idle longest was closed for a new client");
        if (!slot) {
            warnNowAndThen("every slot serving a request: a new client was answered 503");
            refusals.refuse(client);
            continue;
        }
        try {
            std::thread([client, logFd, slot] {
                relay::ClientConnection connection(client, logFd, slots, slot);
                connection.run();
            }).detach();
        } catch (const std::system_error&) {
            slots.leave(slot);
            warnNowAndThen("no thread for a new client: answered 503");
            refusals.refuse(client);
        }
    }
}
