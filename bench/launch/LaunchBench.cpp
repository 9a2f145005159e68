// Process start to the hall's first frame: the built lanternhall program started on the
// bundled hall, timed from the start of the process until the hall says it has its first
// frame on standard output ("hall: first frame"), then ended. One launch per iteration, on a
// home that earlier launches already seeded (the usual launch).
//
// BM_LaunchSendingHallInterleaved starts, in turn, the bundled hall and the same hall whose
// main.js first sends one request (to a loopback server of this program), and reports both
// medians and their difference.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/LoopbackServer.h"

extern char** environ;

namespace {

constexpr const char* kFirstFrame = "hall: first frame";

// Seconds from the start until the marker appears, or a negative value when it never does.
double launchOnce(const std::string& home, const std::string& bundle = LH_BUNDLE_DIR) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {LH_HOST_BINARY, "--bundle", bundle.c_str(), "--home", home.c_str(), "--seconds", "10", nullptr};
    pid_t pid = 0;
    auto began = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, LH_HOST_BINARY, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string seen;
    double seconds = -1;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find(kFirstFrame) != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return seconds;
}

void BM_LaunchToFirstFrame(benchmark::State& state) {
    char folder[] = "/tmp/lh-launch-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no home");
        return;
    }
    std::string home = folder;
    launchOnce(home);  // seeds the home
    for (auto _ : state) {
        double s = launchOnce(home);
        if (s < 0) {
            state.SkipWithError("no first frame");
            break;
        }
        state.SetIterationTime(s);
    }
    std::string cleanup = "rm -rf '" + home + "'";
    [[maybe_unused]] int ignored = std::system(cleanup.c_str());
}
BENCHMARK(BM_LaunchToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_LaunchSendingHallInterleaved(benchmark::State& state) {
    lhtest::LoopbackServer server("127.0.0.9");
    server.addStandardRoutes();
    if (!server.start()) {
        state.SkipWithError("no server");
        return;
    }
    char folder[] = "/tmp/lh-launch-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string root = folder, home = root + "/home", sendingHome = root + "/home-sending";
    const std::string sending = root + "/bundle";
    std::filesystem::copy(LH_BUNDLE_DIR, sending, std::filesystem::copy_options::recursive);
    std::stringstream original;
    original << std::ifstream(std::string(LH_BUNDLE_DIR) + "/main.js").rdbuf();
    std::ofstream(sending + "/main.js", std::ios::trunc)
        << "var x = new XMLHttpRequest();\n"
           "x.open('GET', '" << server.url("/hello") << "');\n"
           "x.send();\n"
        << original.str();
    launchOnce(home);  // seeds the homes
    launchOnce(sendingHome, sending);
    std::vector<double> bundled, sent;
    for (auto _ : state) {
        double a = launchOnce(home), b = launchOnce(sendingHome, sending);
        if (a < 0 || b < 0) {
            state.SkipWithError("no first frame");
            break;
        }
        bundled.push_back(a);
        sent.push_back(b);
        state.SetIterationTime(b);
    }
    state.counters["bundled_ms"] = median(bundled) * 1e3;
    state.counters["sending_ms"] = median(sent) * 1e3;
    state.counters["added_ms"] = (median(sent) - median(bundled)) * 1e3;
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LaunchSendingHallInterleaved)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
