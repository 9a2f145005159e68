// What an idle hall costs the machine: the built lanternhall program on the bundled hall,
// left alone once it has its first frame, against the least a 60 Hz frame can cost, a bare
// process waking on a 60 Hz timerfd and doing nothing else. Both run side by side and are
// measured over the same windows of wall time, so the machine's load falls on both alike.
//
// Per window and process, from /proc/<pid>/task/*/: CPU time (schedstat, all threads) and
// wake-ups (voluntary context switches: each sleep that ends is one); the main thread's
// wake-ups on their own too. The counters are the medians over the windows:
//   host_cpu_ms/s, host_wakeups/s, host_main_wakeups/s, ref_cpu_ms/s, ref_wakeups/s,
//   cpu_ratio (host over reference).

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kFirstFrame = "hall: first frame";
constexpr double kWindowSeconds = 2.0;
constexpr double kSettleSeconds = 1.0;  // after the first frame, before the first window

struct Usage {
    double cpuSeconds = 0;
    uint64_t wakeUps = 0;      // all threads
    uint64_t mainWakeUps = 0;  // the main thread alone
};

uint64_t voluntarySwitches(const std::string& taskDir) {
    std::ifstream status(taskDir + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
    return 0;
}

Usage usageOf(pid_t pid) {
    Usage u;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return u;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string dir = tasks + "/" + e->d_name;
        std::ifstream sched(dir + "/schedstat");
        uint64_t onCpu = 0;
        sched >> onCpu;
        u.cpuSeconds += onCpu / 1e9;
        uint64_t w = voluntarySwitches(dir);
        u.wakeUps += w;
        if (std::to_string(pid) == e->d_name) u.mainWakeUps = w;
    }
    closedir(d);
    return u;
}

// The reference: a process that wakes 60 times a second on a timerfd and does nothing else.
pid_t startBareTimer() {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec spec{};
    spec.it_interval.tv_nsec = 1000000000L / 60;
    spec.it_value = spec.it_interval;
    timerfd_settime(fd, 0, &spec, nullptr);
    for (;;) {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) < 0) _exit(1);
    }
}

// The host on the bundled hall; true once it has said it has its first frame. Its console
// lines are read (and dropped) until it ends.
struct Host {
    pid_t pid = -1;
    std::thread reader;
    std::atomic<bool> firstFrame{false};

    bool start(const std::string& home) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string bundle = LH_BUNDLE_DIR;
        const char* argv[] = {LH_HOST_BINARY, "--bundle", bundle.c_str(), "--home", home.c_str(), "--seconds", "600", nullptr};
        int rc = posix_spawn(&pid, LH_HOST_BINARY, &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid = -1;
            return false;
        }
        int fd = out[0];
        reader = std::thread([this, fd] {
            std::string seen;
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                if (firstFrame) continue;
                seen.append(buf, static_cast<size_t>(n));
                if (seen.find(kFirstFrame) != std::string::npos) firstFrame = true;
            }
            close(fd);
        });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!firstFrame && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return firstFrame;
    }
    ~Host() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable()) reader.join();
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_IdleHostAgainstBare60HzTimer(benchmark::State& state) {
    char folder[] = "/tmp/lh-idle-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no home");
        return;
    }
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } home{folder};
    Host host;
    if (!host.start(folder)) {
        state.SkipWithError("the host never had its first frame");
        return;
    }
    pid_t bare = startBareTimer();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    std::vector<double> hostCpu, hostWake, hostMainWake, refCpu, refWake, ratio;
    for (auto _ : state) {
        Usage h0 = usageOf(host.pid), r0 = usageOf(bare);
        auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
        Usage h1 = usageOf(host.pid), r1 = usageOf(bare);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(s);
        hostCpu.push_back((h1.cpuSeconds - h0.cpuSeconds) * 1000 / s);
        hostWake.push_back(static_cast<double>(h1.wakeUps - h0.wakeUps) / s);
        hostMainWake.push_back(static_cast<double>(h1.mainWakeUps - h0.mainWakeUps) / s);
        refCpu.push_back((r1.cpuSeconds - r0.cpuSeconds) * 1000 / s);
        refWake.push_back(static_cast<double>(r1.wakeUps - r0.wakeUps) / s);
        ratio.push_back(refCpu.back() > 0 ? hostCpu.back() / refCpu.back() : 0);
    }
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);
    state.counters["host_cpu_ms/s"] = median(hostCpu);
    state.counters["host_wakeups/s"] = median(hostWake);
    state.counters["host_main_wakeups/s"] = median(hostMainWake);
    state.counters["ref_cpu_ms/s"] = median(refCpu);
    state.counters["ref_wakeups/s"] = median(refWake);
    state.counters["cpu_ratio"] = median(ratio);
}
BENCHMARK(BM_IdleHostAgainstBare60HzTimer)->UseManualTime()->Iterations(7)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
