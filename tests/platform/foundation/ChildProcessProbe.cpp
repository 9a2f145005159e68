// A program for the child-process tests: it blocks its stop signals as the host does, starts
// `sleep` from a thread of its own that then ends and once more from its main thread, prints
// the two pids ("children <from the thread> <from main>") and waits to be killed.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "foundation/ChildProcess.h"

namespace {
pid_t startSleep() {
    fnd::ChildProcessOptions options;
    options.programs = {"sleep"};
    options.arguments = {"sleep", "600"};
    return fnd::startChildProcess(options);
}
}  // namespace

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    pid_t fromThread = -1;
    std::thread([&] { fromThread = startSleep(); }).join();
    pid_t fromMain = startSleep();
    std::printf("children %d %d\n", static_cast<int>(fromThread), static_cast<int>(fromMain));
    std::fflush(stdout);
    for (;;) pause();
}
