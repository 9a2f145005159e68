#pragma once
// Runs a program for a test: arguments, text for its standard input, and a wall-time limit.
// Standard output and standard error are collected separately.

#include <csignal>
#include <string>
#include <vector>

namespace lhtest {

struct ProcessResult {
    int exitCode = -1;       // the exit status, or -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, if any
    bool timedOut = false;   // killed at the time limit
    std::string out, err;
};

// stdinText is written to the program's standard input, which is then closed.
// When signalAfterSeconds > 0, SIGTERM is sent after that many seconds.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& stdinText = "",
                         double timeLimitSeconds = 30, double signalAfterSeconds = 0);

// A program kept running with its standard input open, for tests that answer what it prints.
// Standard error goes to /dev/null. The destructor kills it if it is still running.
class LiveProcess {
public:
    explicit LiveProcess(const std::vector<std::string>& argv);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    // Writes to its standard input; false when not all of it could be written.
    bool send(const std::string& text);
    // Reads standard output into out until it holds the text or the seconds pass.
    bool waitFor(const std::string& text, double seconds = 30);
    // SIGTERM (or the given signal; 0 sends none and waits for the program to end by itself),
    // then waits for the exit: its exit status, or -1 when it did not exit normally.
    int stop(int signal = SIGTERM);
    int pid() const { return pid_; }
    // Sends the signal (nothing once it has been reaped).
    void signal(int sig);
    // Waits until it has ended and reaps it: false when it still runs after the seconds.
    bool waitForEnd(double seconds, int* status = nullptr);
    std::string out;

private:
    int pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    bool reaped_ = false;
};

// Processes seen in /proc. A process that has ended but is not reaped yet does not run.
bool processRuns(int pid);
// The process's user and system time so far, in clock ticks; -1 when there is no such process.
long processCpuTicks(int pid);
// The running processes below root (children, their children, ...) whose command (as the
// kernel keeps it, 15 bytes) starts with the prefix.
std::vector<int> descendantsNamed(int root, const std::string& prefix);

}  // namespace lhtest

namespace lhtest {

// The processes whose parent is pid, from /proc.
std::vector<int> childrenOf(int pid);
// A line's value from /proc/<pid>/status ("SigBlk" -> "0000000000000000"); empty when the
// process or the line is not there.
std::string processStatus(int pid, const std::string& field);
// The process's arguments, from /proc/<pid>/cmdline.
std::vector<std::string> argumentsOf(int pid);

// While it exists, the processes orphaned beneath this test program (the children of a
// program it started that ended before them) become its own children instead of init's, so
// that it can wait for them and reap them.
class OrphanReaper {
public:
    OrphanReaper();
    ~OrphanReaper();
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;
    // Waits until each of the processes (orphans now, or children of this program) has ended,
    // and reaps it. Those still running when the seconds have passed are returned, after they
    // have been killed and reaped.
    std::vector<int> awaitEnd(const std::vector<int>& pids, double seconds);
};

}  // namespace lhtest
