/*
 * Starts child programs on pipes and reads what the kernel tells about processes in /proc.
 * runProcess takes one program from start to reaping in a single call, while LiveProcess keeps the
 * pipes open between calls; both begin with spawn. The queries on a process's state, parent and
 * times go through statFields, which gives an empty list when the process cannot be read, so
 * callers check the field count before they index. OrphanReaper changes who inherits orphaned
 * processes, which lets waitpid work on processes this program did not start itself.
 */
#include "support/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "foundation/ChildProcess.h"

namespace lhtest {
namespace {
// Starts the program with pipes for its standard input and output, and for its standard
// error when errFd is given (else /dev/null). Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int* inFd, int* outFd, int* errFd) {
    int in[2], out[2], err[2] = {-1, -1};
    // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of a
    // write end in one of them would keep the reader from ever seeing end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || (errFd && pipe2(err, O_CLOEXEC))) return -1;
    fnd::ChildProcessOptions options;
    // argv must hold at least the program itself: at() throws std::out_of_range for an empty list.
    options.programs = {argv.at(0)};
    options.arguments = argv;
    options.standardInput = in[0];
    options.standardOutput = out[1];
    options.standardError = errFd ? err[1] : -1;
    pid_t pid = fnd::startChildProcess(options);
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    // The child has its own copies of these ends. While this process still held out[1], reading
    // out[0] would never report end of file, even after the program had ended.
    close(in[0]);
    close(out[1]);
    if (errFd) close(err[1]);
    // Writing to a program that has already ended then fails with EPIPE instead of killing the
    // test program. The setting holds for the whole process and is not put back.
    signal(SIGPIPE, SIG_IGN);
    *inFd = in[1];
    *outFd = out[0];
    if (errFd) *errFd = err[0];
    return pid;
}
}  // namespace

// Feeds the input, then drains both outputs in one loop, since a program blocks as soon as either
// pipe is full and nobody reads it. The exit status is collected after that.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinText, double timeLimitSeconds,
                         double signalAfterSeconds) {
    ProcessResult result;
    int in[2], out[2], err[2];
    // Only this side's ends are filled in; in[0], out[1] and err[1] stay unset and must not be
    // used.
    pid_t pid = spawn(argv, &in[1], &out[0], &err[0]);
    // A program that could not be started gives the default result: exit code -1, no signal, not
    // timed out.
    if (pid < 0) return result;
    if (!stdinText.empty()) {
        ssize_t n = write(in[1], stdinText.data(), stdinText.size());
        (void)n;
    }
    // Gives the program end of file. One that reads its input to the end would otherwise run into
    // the time limit.
    close(in[1]);
    auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    bool outOpen = true, errOpen = true;
    // Ends when both outputs are closed, not when the program exits: a descendant that inherited
    // one of them keeps the loop going up to the time limit.
    while (outOpen || errOpen) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Sent once, and the loop goes on, so what the program prints while it shuts down is still
        // collected.
        if (signalAfterSeconds > 0 && !signalled && elapsed >= signalAfterSeconds) {
            kill(pid, SIGTERM);
            signalled = true;
        }
        if (elapsed >= timeLimitSeconds) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // poll skips an entry with a negative descriptor, so a stream that has ended does not wake
        // the loop again and again.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // The 50 ms cap lets the two time checks above run even while the program prints nothing.
        if (poll(fds, 2, 50) <= 0) continue;
        char buf[4096];
        // A hang-up can arrive with data still in the pipe, so it leads to a read as well; only a
        // read that returns nothing marks the stream as ended.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) result.out.append(buf, static_cast<size_t>(n));
            else outOpen = false;
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            ssize_t n = read(err[0], buf, sizeof buf);
            if (n > 0) result.err.append(buf, static_cast<size_t>(n));
            else errOpen = false;
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace lhtest

namespace lhtest {

// After a failed start the pid and both descriptors keep their -1, which send, signal, stop and
// the destructor check for.
LiveProcess::LiveProcess(const std::vector<std::string>& argv) { pid_ = spawn(argv, &stdin_, &stdout_, nullptr); }

LiveProcess::~LiveProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    // Once reaped, the pid may belong to an unrelated process, so it must not be signalled any
    // more.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool LiveProcess::send(const std::string& text) {
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Searches all that has been read so far, not just new output: with "ready" already in out, a
// second wait for "ready" returns true at once. To wait for a repeat, clear out first.
bool LiveProcess::waitFor(const std::string& text, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{stdout_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(stdout_, buf, sizeof buf);
        if (n <= 0) return out.find(text) != std::string::npos;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void LiveProcess::signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// For a program already reaped this returns true and leaves *status untouched; for one that never
// started it returns false.
bool LiveProcess::waitForEnd(double seconds, int* status) {
    if (pid_ <= 0 || reaped_) return reaped_;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int s = 0;
        pid_t r = waitpid(pid_, &s, WNOHANG);
        // A waitpid failure other than an interruption, such as ECHILD, counts as ended too, or
        // the loop would spin until the time is up.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            reaped_ = true;
            if (status) *status = s;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        usleep(2000);
    }
}

int LiveProcess::stop(int signal) {
    if (pid_ <= 0 || reaped_) return -1;
    if (signal != 0) kill(pid_, signal);
    // The text is one no program is expected to print, so the wait lasts until end of file or the
    // time limit. Without this reading, a program whose output pipe is full would block in its
    // last writes and not exit.
    waitFor("\x01never", signal != 0 ? 5 : 30);  // drain until the program closes its output
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lhtest

namespace lhtest {
namespace {
// The fields of /proc/PID/stat, each at proc(5)'s field number less one ([2] the state, [3] the
// parent, [13] and [14] the user and system time); the command, which may hold spaces and
// parentheses, goes to *command.
std::vector<std::string> statFields(int pid, std::string* command = nullptr) {
    // A process that ends while it is read fails the read (ESRCH), which the stream throws for.
    std::string stat;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
    // The command runs from the first "(" to the last ")". In "7 (a) b) S 1" these are at 2 and 7,
    // which gives the command "a) b" and leaves " S 1" for the fields.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    if (command) *command = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    // Two empty entries stand in for the pid and the command, so the state lands at [2] and the
    // parent at [3].
    std::vector<std::string> fields{"", ""};
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// Every process in /proc, by pid.
std::vector<int> allProcesses() {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries that are no processes, such as "self" and "meminfo"; only names
        // made of digits are pids.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        out.push_back(std::stoi(name));
    }
    return out;
}
}  // namespace

// Ended children that nobody has reaped yet are included, unlike in descendantsNamed. A process
// that vanishes between the listing and the read is skipped.
std::vector<int> childrenOf(int pid) {
    std::vector<int> out;
    for (int p : allProcesses()) {
        auto f = statFields(p);
        if (f.size() > 3 && std::atoi(f[3].c_str()) == pid) out.push_back(p);
    }
    return out;
}

bool processRuns(int pid) {
    auto f = statFields(pid);
    return f.size() > 2 && f[2] != "Z" && f[2] != "X";
}

long processCpuTicks(int pid) {
    auto f = statFields(pid);
    if (f.size() <= 14) return -1;
    return std::atol(f[13].c_str()) + std::atol(f[14].c_str());
}

// Reads every process once into two maps, then climbs from each match through its parents. The
// climb starts at the parent, so root itself is not returned even when its own name matches.
std::vector<int> descendantsNamed(int root, const std::string& prefix) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    for (int pid : allProcesses()) {
        std::string name;
        auto f = statFields(pid, &name);
        if (f.size() <= 3 || f[2] == "Z" || f[2] == "X") continue;
        parent[pid] = std::atoi(f[3].c_str());
        command[pid] = name;
    }
    std::vector<int> out;
    for (const auto& [pid, name] : command) {
        if (name.rfind(prefix, 0) != 0) continue;
        // With root 100, parent[200] = 150 and parent[150] = 100, p goes 150, then 100, and 200 is
        // added. An unknown parent reads as 0 and ends the climb. The guard bounds it because the
        // processes are not read at one instant, so reused pids could form a ring.
        for (int p = parent[pid], guard = 0; p > 1 && guard < 64; p = parent[p], ++guard) {
            if (p == root) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

std::string processStatus(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole name match: "Sig" does not find the "SigBlk" line.
        if (line.rfind(field + ":", 0) != 0) continue;
        size_t value = line.find_first_not_of(" \t", field.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return {};
}

// The kernel ends each argument with a NUL byte, so spaces inside an argument survive. A process
// that is gone gives an empty list.
std::vector<std::string> argumentsOf(int pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> out;
    std::string argument;
    while (std::getline(cmdline, argument, '\0')) out.push_back(argument);
    return out;
}

// The setting belongs to the whole process and the destructor simply turns it off, so of two
// overlapping objects the first to go ends it for both.
OrphanReaper::OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
OrphanReaper::~OrphanReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }

std::vector<int> OrphanReaper::awaitEnd(const std::vector<int>& pids, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<int> left = pids;
    while (!left.empty()) {
        std::erase_if(left, [](int pid) {
            pid_t r = waitpid(pid, nullptr, WNOHANG);
            // ECHILD alone does not mean the end: an orphan becomes a child of this program only
            // when its own parent has ended. It is dropped from the list only when kill finds no
            // such process either.
            return r == pid || (r < 0 && errno == ECHILD && kill(pid, 0) != 0);
        });
        if (left.empty() || std::chrono::steady_clock::now() >= end) break;
        usleep(5000);
    }
    for (int pid : left) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return left;
}

}  // namespace lhtest
