#include "foundation/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace fnd {
namespace {

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded process may call only async-signal-safe functions (no allocation, no locks).
struct Prepared {
    std::vector<std::string> paths;  // full paths, tried in order
    std::vector<std::string> environment;
    std::vector<char*> argv, envp;
    int standardFds[3] = {-1, -1, -1};
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool ownProcessGroup = false;
    pid_t parent = -1;
    int errorPipe = -1;  // the write end; the child writes its errno there when it cannot go on
};

[[noreturn]] void failChild(int errorPipe) {
    int error = errno;
    ssize_t n = write(errorPipe, &error, sizeof error);
    (void)n;
    _exit(127);
}

// Closes the descriptors in [first, last].
void closeRange(int first, int last) {
    if (first > last) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0) return;
#endif
    long open = sysconf(_SC_OPEN_MAX);
    if (open > 0 && last >= open) last = static_cast<int>(open) - 1;
    for (int fd = first; fd <= last; ++fd) close(fd);
}

// The child, from fork to exec: async-signal-safe calls only.
[[noreturn]] void runChild(const Prepared& p) {
    // The error pipe above the standard descriptors, which are replaced below.
    int errorPipe = p.errorPipe;
    if (errorPipe < 3 && (errorPipe = fcntl(errorPipe, F_DUPFD_CLOEXEC, 3)) < 0) _exit(127);
    // Every disposition back to its default (handlers go at exec anyway; ignored signals would
    // stay ignored). The forking thread blocks every signal, so no handler of this process
    // runs here meanwhile.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &byDefault, nullptr);

    if (p.ownProcessGroup && setpgid(0, 0) != 0) failChild(errorPipe);
    // The user first: a change of user clears the parent-death signal. Raw calls: the C
    // library's own would try to change every thread of the process, and the child has one.
    if (p.switchUser) {
        gid_t groups[1] = {p.gid};
        if (syscall(SYS_setgroups, 1, groups) != 0 || syscall(SYS_setgid, p.gid) != 0 || syscall(SYS_setuid, p.uid) != 0)
            failChild(errorPipe);
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(errorPipe);
    // The parent may have ended before the signal was set: then nobody would ever send it.
    if (getppid() != p.parent) _exit(127);

    // The standard descriptors: each source first moved above 2, so that none is overwritten
    // before it is copied (a source may itself be 0, 1 or 2).
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        int source = p.standardFds[i] >= 0 ? p.standardFds[i] : devnull;
        moved[i] = source >= 0 ? fcntl(source, F_DUPFD_CLOEXEC, 3) : -1;
        if (moved[i] < 0) failChild(errorPipe);
    }
    for (int i = 0; i < 3; ++i)
        if (dup2(moved[i], i) < 0) failChild(errorPipe);
    // Nothing else of this process stays open: a socket kept here would hold this process's
    // connections and listening ports open after it closed them. The error pipe closes at exec.
    closeRange(3, errorPipe - 1);
    closeRange(errorPipe + 1, ~0u >> 1);

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& path : p.paths) execve(path.c_str(), p.argv.data(), p.envp.data());
    failChild(errorPipe);
}

// The one thread that forks. It is started at the first start in this process (again in a
// forked copy of the process, which has no copy of it) and never ends; it blocks every signal
// from its first instruction on, so it never takes one meant for the process and no handler
// ever runs in a child before exec.
class Spawner {
public:
    static pid_t fork(const Prepared& p) {
        static Spawner* s = new Spawner();  // never destroyed: the thread uses it until the exit
        return s->run(p);
    }

private:
    pid_t run(const Prepared& p) {
        std::lock_guard<std::mutex> oneAtATime(calls_);
        std::unique_lock<std::mutex> lock(m_);
        if (owner_ != getpid()) {
            if (!startThread()) return -1;
            owner_ = getpid();
        }
        job_ = &p;
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [this] { return done_; });
        errno = error_;
        return pid_;
    }

    bool startThread() {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);  // inherited by the new thread
        bool started = true;
        try {
            std::thread([this] { loop(); }).detach();
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) errno = EAGAIN;
        return started;
    }

    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return job_ != nullptr; });
            const Prepared* job = job_;
            job_ = nullptr;
            lock.unlock();
            pid_t pid = ::fork();
            if (pid == 0) runChild(*job);
            int error = errno;
            lock.lock();
            pid_ = pid;
            error_ = error;
            done_ = true;
            cv_.notify_all();
        }
    }

    std::mutex calls_;
    std::mutex m_;
    std::condition_variable cv_;
    pid_t owner_ = -1;
    const Prepared* job_ = nullptr;
    bool done_ = false;
    pid_t pid_ = -1;
    int error_ = 0;
};

// Where a bare name is found in PATH, in PATH's order.
void addFromPath(const std::string& name, std::vector<std::string>& paths) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(begin, end - begin);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) paths.push_back(candidate);
        begin = end + 1;
    }
}

}  // namespace

pid_t startChildProcess(const ChildProcessOptions& options) {
    Prepared p;
    for (const std::string& program : options.programs) {
        if (program.empty()) continue;
        if (program.find('/') != std::string::npos) p.paths.push_back(program);
        else addFromPath(program, p.paths);
    }
    if (p.paths.empty() || options.arguments.empty()) {
        errno = p.paths.empty() ? ENOENT : EINVAL;
        return -1;
    }
    for (const std::string& a : options.arguments) p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    if (options.environment) {
        p.environment = *options.environment;
    } else {
        for (char** e = environ; e && *e; ++e) p.environment.emplace_back(*e);
    }
    for (std::string& e : p.environment) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    p.standardFds[0] = options.standardInput;
    p.standardFds[1] = options.standardOutput;
    p.standardFds[2] = options.standardError;
    if (geteuid() == 0 && (options.user || options.group)) {
        p.switchUser = true;
        p.uid = options.user.value_or(getuid());
        p.gid = options.group.value_or(getgid());
    }
    p.ownProcessGroup = options.ownProcessGroup;
    p.parent = getpid();

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    p.errorPipe = errorPipe[1];
    pid_t pid = Spawner::fork(p);
    int forkError = errno;
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        errno = forkError;
        return -1;
    }
    // The pipe closes at exec (nothing read) or carries the errno of what failed before it.
    int childError = 0;
    ssize_t n;
    while ((n = read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    close(errorPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = childError;
        return -1;
    }
    return pid;
}

}  // namespace fnd
