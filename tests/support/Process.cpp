#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace lhtest {
namespace {
// Starts the program with pipes for its standard input and output, and for its standard
// error when errFd is given (else /dev/null). Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int* inFd, int* outFd, int* errFd) {
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe(in) || pipe(out) || (errFd && pipe(err))) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (errFd) dup2(err[1], 2);
        else dup2(open("/dev/null", O_WRONLY), 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (errFd) close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    *inFd = in[1];
    *outFd = out[0];
    if (errFd) *errFd = err[0];
    return pid;
}
}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinText, double timeLimitSeconds,
                         double signalAfterSeconds) {
    ProcessResult result;
    int in[2], out[2], err[2];
    pid_t pid = spawn(argv, &in[1], &out[0], &err[0]);
    if (pid < 0) return result;
    if (!stdinText.empty()) {
        ssize_t n = write(in[1], stdinText.data(), stdinText.size());
        (void)n;
    }
    close(in[1]);
    auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (signalAfterSeconds > 0 && !signalled && elapsed >= signalAfterSeconds) {
            kill(pid, SIGTERM);
            signalled = true;
        }
        if (elapsed >= timeLimitSeconds) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0) continue;
        char buf[4096];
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

LiveProcess::LiveProcess(const std::vector<std::string>& argv) { pid_ = spawn(argv, &stdin_, &stdout_, nullptr); }

LiveProcess::~LiveProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool LiveProcess::send(const std::string& text) {
    return stdin_ >= 0 && write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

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

int LiveProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    if (signal != 0) kill(pid_, signal);
    waitFor("\x01never", signal != 0 ? 5 : 30);  // drain until the program closes its output
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lhtest

namespace lhtest {
namespace {
// The fields of /proc/PID/stat after the command: state is field 3.
std::vector<std::string> statFields(int pid, std::string* command = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    if (command) *command = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields{"", ""};
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}
}  // namespace

bool processRuns(int pid) {
    auto f = statFields(pid);
    return f.size() > 2 && f[2] != "Z" && f[2] != "X";
}

long processCpuTicks(int pid) {
    auto f = statFields(pid);
    if (f.size() <= 14) return -1;
    return std::atol(f[13].c_str()) + std::atol(f[14].c_str());
}

std::vector<int> descendantsNamed(int root, const std::string& prefix) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    if (DIR* d = opendir("/proc")) {
        while (dirent* entry = readdir(d)) {
            int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::string name;
            auto f = statFields(pid, &name);
            if (f.size() <= 3 || f[2] == "Z" || f[2] == "X") continue;
            parent[pid] = std::atoi(f[3].c_str());
            command[pid] = name;
        }
        closedir(d);
    }
    std::vector<int> out;
    for (const auto& [pid, name] : command) {
        if (name.rfind(prefix, 0) != 0) continue;
        for (int p = parent[pid], guard = 0; p > 1 && guard < 64; p = parent[p], ++guard) {
            if (p == root) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

}  // namespace lhtest
