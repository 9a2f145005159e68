// Process start to the hall's first frame: the built lanternhall program started on the
// bundled hall, timed from the start of the process until the hall says it has its first
// frame on standard output ("hall: first frame"), then ended. One launch per iteration, on a
// home that earlier launches already seeded (the usual launch).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

constexpr const char* kFirstFrame = "hall: first frame";

// Seconds from the start until the marker appears, or a negative value when it never does.
double launchOnce(const std::string& home) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string bundle = LH_BUNDLE_DIR;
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

}  // namespace

BENCHMARK_MAIN();
