// lanternhall: runs the app on this machine's stand-in platform.
//   lanternhall [--bundle DIR] [--home DIR] [--seconds N] [--device FILE]
// Script console lines go to stdout, the system log to stderr. SIGINT and SIGTERM end the
// app through applicationWillTerminate, as does the end of --seconds. Platform events are
// read from standard input, one per line (host/HostEvents.h). --device loads the device
// profile (screen, safe area, idiom, system version, memory figures) from a JSON file.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "app/main.h"
#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "host/HostEvents.h"
#include "uikit/DeviceProfile.h"
#include "uikit/UIApplication.h"

#ifndef LH_DEFAULT_BUNDLE
#define LH_DEFAULT_BUNDLE "resources"
#endif

namespace {

void usage() {
    std::fprintf(stderr, "usage: lanternhall [--bundle DIR] [--home DIR] [--seconds N] [--device FILE]\n");
}

void terminateApp() {
    fnd::RunLoop::main().post([] { ui::UIApplication::sharedApplication().terminate(); });
}

// SIGINT and SIGTERM: a handler on whichever thread the signal reaches (libraries may start
// threads with any mask) writes one byte to a pipe; the signal thread reads it and asks for
// the terminate on the main run loop.
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle = LH_DEFAULT_BUNDLE;
    std::string home = fnd::Environment::defaultHomePath();
    double seconds = -1;
    std::string device;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--bundle") bundle = value();
        else if (a == "--home") home = value();
        else if (a == "--device") device = value();
        else if (a == "--seconds") {
            char* end = nullptr;
            const char* text = value();
            seconds = std::strtod(text, &end);
            if (!end || *end || seconds < 0) {
                usage();
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    if (!device.empty()) {
        std::string error;
        auto profile = ui::DeviceProfile::fromFile(device, &error);
        if (!profile) {
            std::fprintf(stderr, "lanternhall: --device %s: %s\n", device.c_str(), error.c_str());
            return 2;
        }
        profile->apply();
    }

    // Signals are taken by one thread and turned into a terminate on the main run loop.
    if (pipe(g_signalPipe) != 0) {
        std::perror("lanternhall: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    fnd::RunLoop::main();
    std::thread([] {
        char byte = 0;
        ssize_t n;
        do {
            n = read(g_signalPipe[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) terminateApp();
    }).detach();

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fnd::Environment::setBundlePath(bundle);
    fnd::Environment::setHomePath(home);
    fnd::Bundle::mainBundle().reload();
    host::startReadingEvents();
    if (seconds >= 0) fnd::RunLoop::main().after(seconds, [] { ui::UIApplication::sharedApplication().terminate(); });

    int result = appMain(argc > 0 ? 1 : 0, argv);
    std::fflush(stdout);
    return result;
}
