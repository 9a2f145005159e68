// What an idle hall costs the machine: the built lanternhall program on the bundled hall,
// left alone once it has its first frame, against the least a 60 Hz frame can cost, a bare
// process waking on a 60 Hz timerfd and doing nothing else. They are measured in windows of
// wall time that alternate (which goes first too), the other one stopped meanwhile, so the
// machine's load falls on both alike and neither's wake-ups ride on the other's.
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
constexpr double kResumeSeconds = 0.25;  // after a process is let go on, before its window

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
    // One process's window of wall time, the other stopped: two 60 Hz processes on one core
    // keep one phase for the whole run, and a wake-up that comes soon after the other's finds
    // the core not yet asleep, which makes the one that follows cheaper by up to a third. Each
    // alone, in windows that alternate, pays its own wake-ups; the machine's load still falls
    // on both alike.
    struct Window {
        Usage before, after;
        double seconds = 0;
        double cpuMsPerSecond() const { return (after.cpuSeconds - before.cpuSeconds) * 1000 / seconds; }
        double perSecond(uint64_t Usage::*counter) const {
            return static_cast<double>(after.*counter - before.*counter) / seconds;
        }
    };
    auto window = [](pid_t measured, pid_t stopped) {
        kill(stopped, SIGSTOP);
        kill(measured, SIGCONT);
        std::this_thread::sleep_for(std::chrono::duration<double>(kResumeSeconds));
        Window w;
        w.before = usageOf(measured);
        auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
        w.after = usageOf(measured);
        w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return w;
    };
    std::vector<double> hostCpu, hostWake, hostMainWake, refCpu, refWake, ratio;
    bool hostFirst = true;
    for (auto _ : state) {
        Window h, r;
        if (hostFirst) {
            h = window(host.pid, bare);
            r = window(bare, host.pid);
        } else {
            r = window(bare, host.pid);
            h = window(host.pid, bare);
        }
        hostFirst = !hostFirst;
        state.SetIterationTime(h.seconds + r.seconds);
        hostCpu.push_back(h.cpuMsPerSecond());
        hostWake.push_back(h.perSecond(&Usage::wakeUps));
        hostMainWake.push_back(h.perSecond(&Usage::mainWakeUps));
        refCpu.push_back(r.cpuMsPerSecond());
        refWake.push_back(r.perSecond(&Usage::wakeUps));
        ratio.push_back(refCpu.back() > 0 ? hostCpu.back() / refCpu.back() : 0);
    }
    kill(host.pid, SIGCONT);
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
