#pragma once
// One forward proxy process on a loopback port, which forwards only to hosts written as an
// address in 127.0.0.0/8 (denying everything else, CONNECT tunnels included) and keeps client
// and server connections alive. Either Debian's squid, started in the foreground with a
// configuration of its own that caches nothing, or the kit's own relay for plain HTTP
// (lh_kit_relay, in relay/). Each logs every request line as it reads it, which tells what the
// port received. Owned by the protection kit; one thread at a time. The process is stopped
// with the object, and at the latest when the program exits; it ends with the program however
// the program ends (foundation/ChildProcess.h), whichever thread started it.

#include <string>
#include <sys/types.h>
#include <vector>

#include "foundation/ChildProcess.h"

namespace protection {

class LocalProxy {
public:
    enum class Program { squid, relay };

    // folder: where the configuration, the filter and the log are written.
    LocalProxy(std::string folder, int port, Program program = Program::squid);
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
    // Ends every proxy of this program that is still running, for the exit (the proxies'
    // objects are not told).
    static void stopEverything();
    // Removes what the proxies of a folder left outside it (squid's shared-memory segments),
    // for a folder whose program has ended: a proxy killed with its program cannot.
    static void removeLeftoversOf(const std::string& folder);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // How the process last ended, as waitpid tells it (-1 before it has, or when it could not
    // be told).
    int endStatus() const { return endStatus_; }
    int port() const { return port_; }
    // The request lines logged so far ("GET http://... HTTP/1.1", "CONNECT host:port HTTP/1.1").
    std::vector<std::string> requestLines() const;

    // A port on 127.0.0.1 free at the time of the call.
    static int freePort();

private:
    bool launchSquid();
    bool launchRelay();
    bool spawn(fnd::ChildProcessOptions options);

    std::string folder_;
    int port_;
    Program program_;
    pid_t pid_ = -1;
    int endStatus_ = -1;
    std::string logPath_;
};

}  // namespace protection
