#pragma once
// Runs a program for a test: arguments, text for its standard input, and a wall-time limit.
// Standard output and standard error are collected separately.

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

}  // namespace lhtest
