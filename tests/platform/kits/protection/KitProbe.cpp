// A program for the protection kit's tests, which waits to be killed once it has printed one
// line:
//   protection_kit_probe folder PARENT    makes a kit folder in PARENT ("folder <path>")
//   protection_kit_probe proxies FOLDER   blocks its stop signals as the host does and starts
//                                         both proxies from a thread that then ends
//                                         ("proxies <squid's pid> <the relay's pid>")

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "kits/protection/KitFolder.h"
#include "kits/protection/LocalProxy.h"

using protection::LocalProxy;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1], path = argv[2];
    std::unique_ptr<protection::KitFolder> folder;  // kept until the program is killed
    if (mode == "folder") {
        folder = protection::KitFolder::make(path);
        if (!folder) return 1;
        std::printf("folder %s\n", folder->path().c_str());
    } else if (mode == "proxies") {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        LocalProxy* squid = nullptr;
        LocalProxy* relay = nullptr;
        std::thread([&] {
            squid = new LocalProxy(path, LocalProxy::freePort(), LocalProxy::Program::squid);
            relay = new LocalProxy(path, LocalProxy::freePort(), LocalProxy::Program::relay);
            squid->start();
            relay->start();
        }).join();
        if (!squid->running() || !relay->running()) return 1;
        std::printf("proxies %d %d\n", static_cast<int>(squid->pid()), static_cast<int>(relay->pid()));
    } else {
        return 2;
    }
    std::fflush(stdout);
    for (;;) pause();
}
