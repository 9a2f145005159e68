// The protection kit's relay for plain HTTP: lh_kit_relay PORT LOG
//
// Listens on 127.0.0.1:PORT and serves each client connection on a thread of its own (see
// ClientConnection), appending every request line it receives to LOG. Runs until it is
// signalled to end; nothing it keeps outlives it but the log.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "ClientConnection.h"

namespace {

// Client connections served at once; one more is closed as soon as it is accepted.
constexpr int kMaxConnections = 1024;
std::atomic<int> g_live{0};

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
    int listener = listenOn(static_cast<int>(port));
    if (listener < 0) {
        std::perror("lh_kit_relay: listening");
        return 1;
    }
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (g_live.load() >= kMaxConnections) {
            close(client);
            continue;
        }
        g_live.fetch_add(1);
        try {
            std::thread([client, logFd] {
                {
                    relay::ClientConnection connection(client, logFd);
                    connection.run();
                }
                g_live.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            g_live.fetch_sub(1);
            close(client);
        }
    }
}
