// lanternhall: runs the app on this machine's stand-in platform.
//   lanternhall [--bundle DIR] [--home DIR] [--seconds N] [--device FILE]
// Script console lines go to stdout, the system log to stderr. SIGINT and SIGTERM end the
// app through applicationWillTerminate, as does the end of --seconds. Platform events are
// read from standard input, one per line (host/HostEvents.h). --device loads the device
// profile (screen, safe area, idiom, system version, memory figures) from a JSON file.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

#include "SessionManager.h"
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

constexpr double kCloseSessionsSeconds = 0.5;

void usage() {
    std::fprintf(stderr, "usage: lanternhall [--bundle DIR] [--home DIR] [--seconds N] [--device FILE]\n");
}

// The bundle identifier names the user-defaults file; one that is not a plain file name
// would put it elsewhere. Empty is allowed (the defaults then use a name of their own).
bool isUsableBundleIdentifier(const std::string& id) {
    return id.find('/') == std::string::npos && id.find('\0') == std::string::npos && id != "." && id != "..";
}

void terminateApp() {
    fnd::RunLoop::main().post([] { ui::UIApplication::sharedApplication().terminate(); });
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
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fnd::RunLoop::main();
    std::thread([signals] {
        int sig = 0;
        if (sigwait(&signals, &sig) == 0) terminateApp();
    }).detach();

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fnd::Environment::setBundlePath(bundle);
    fnd::Environment::setHomePath(home);
    fnd::Bundle::mainBundle().reload();
    if (std::string id = fnd::Bundle::mainBundle().bundleIdentifier(); !isUsableBundleIdentifier(id)) {
        std::string shown;
        for (char c : id) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        std::fprintf(stderr,
                     "lanternhall: the bundle is broken: CFBundleIdentifier \"%s\" is not usable as a file name "
                     "(it holds \"/\" or a zero byte, or is \".\" or \"..\")\n",
                     shown.c_str());
        return 2;
    }
    host::actAsThePerson();
    host::startReadingEvents();
    if (seconds >= 0) fnd::RunLoop::main().after(seconds, [] { ui::UIApplication::sharedApplication().terminate(); });

    int result = appMain(argc > 0 ? 1 : 0, argv);
    // The proxied sessions close their connections before the protection kit ends its proxy
    // processes at exit: a tunnel still open would keep a proxy waiting on this process.
    SessionManager::sharedManager()->closeSessionsForExit(kCloseSessionsSeconds);
    std::fflush(stdout);
    return result;
}
