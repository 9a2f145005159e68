// lanternhall: runs the app on this machine's stand-in platform.
//   lanternhall [--bundle DIR] [--home DIR] [--seconds N] [--device FILE]
// Script console lines go to stdout, the system log to stderr. SIGINT and SIGTERM end the
// app through applicationWillTerminate, as does the end of --seconds. Platform events are
// read from standard input, one per line (host/HostEvents.h). --device loads the device
// profile (screen, safe area, idiom, system version, memory figures) from a JSON file.
// A stop (a signal or the end of --seconds) is taken by a thread of its own, so it is seen
// whatever the main thread is doing; a main thread that does not take it up within 2 s
// (stuck in native code) ends the process with a log line and exit code 3. However the host
// ends, the web engine's processes end with it. The host raises its open-file limit to the
// hard limit, and the libraries of the web engine keep their caches and settings in the home.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "SessionManager.h"
#include "app/main.h"
#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "host/HostEvents.h"
#include "host/HostStop.h"
#include "uikit/DeviceProfile.h"
#include "uikit/UIApplication.h"
#include "webkit/WKWebView.h"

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

constexpr int kExitStopNotTakenUp = 3;

// Writes out what the stream holds, as far as its reader takes it now. The main thread may be
// the one that is stuck, in a write to a stream nobody reads: the end waits neither for its
// lock on the stream nor for the reader.
void flushWithoutWaiting(FILE* stream) {
    int fd = fileno(stream);
    int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (ftrylockfile(stream) != 0) return;
    fflush_unlocked(stream);
    funlockfile(stream);
}

// The host may hold many connections at once (the web engine's shared memory, line tests,
// proxies): it takes every descriptor the system allows it, not the common soft limit.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "lanternhall: cannot raise the open-file limit to %llu: %s\n",
                     static_cast<unsigned long long>(limit.rlim_max), std::strerror(errno));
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

    raiseDescriptorLimit();
    // Before any other thread starts: this sets the environment the engine's processes get.
    wk::WKWebView::keepEngineLibraryFilesInHome(home);
    // Signals are blocked here, before any other thread starts, and taken by the stop thread.
    sigset_t signals = host::blockStopSignals();
    fnd::RunLoop::main();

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
    host::StopOptions stop;
    stop.seconds = seconds;
    host::startStopThread(
        signals, stop, [] { ui::UIApplication::sharedApplication().terminate(); },
        [] {
            // The end skips the exit's own steps: the web engine's processes are ended here.
            wk::WKWebView::endEngineProcesses();
            flushWithoutWaiting(stdout);
            flushWithoutWaiting(stderr);
            _exit(kExitStopNotTakenUp);
        });

    int result = appMain(argc > 0 ? 1 : 0, argv);
    // The proxied sessions close their connections before the protection kit ends its proxy
    // processes at exit: a tunnel still open would keep a proxy waiting on this process.
    SessionManager::sharedManager()->closeSessionsForExit(kCloseSessionsSeconds);
    // The termination has run: work still waiting on the main queue is dropped together.
    fnd::RunLoop::main().discardPosted();
    std::fflush(stdout);
    return result;
}
