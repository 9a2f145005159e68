#pragma once
// One forward proxy process on a loopback port: Debian's squid, started in the foreground with
// a configuration of its own that lets it forward only to hosts written as an address in
// 127.0.0.0/8 (a rule on the request's host, denying everything else, CONNECT tunnels
// included), keeps client and server connections alive and caches nothing. It logs every
// request line as it reads it, which tells what the port received. Owned by the protection kit; main
// thread. The process is stopped with the object, and at the latest when the program exits.

#include <string>
#include <sys/types.h>
#include <vector>

namespace protection {

class LocalProxy {
public:
    // folder: where the configuration, the filter and the log are written.
    LocalProxy(std::string folder, int port);
    ~LocalProxy();
    LocalProxy(const LocalProxy&) = delete;
    LocalProxy& operator=(const LocalProxy&) = delete;

    // Starts the process and waits until the port accepts connections. False on failure.
    bool start();
    // The two halves of start, so that several proxies start side by side.
    bool launch();
    bool awaitReady();
    // Ends the process: SIGTERM, and SIGKILL when it has not ended within a short deadline.
    void stop();
    // Ends several at once, under one deadline.
    static void stopAll(const std::vector<LocalProxy*>& proxies);
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // The request lines logged so far ("GET http://... HTTP/1.1", "CONNECT host:port HTTP/1.1").
    std::vector<std::string> requestLines() const;

    // A port on 127.0.0.1 free at the time of the call.
    static int freePort();

private:
    std::string folder_;
    int port_;
    pid_t pid_ = -1;
    std::string logPath_;
};

}  // namespace protection
