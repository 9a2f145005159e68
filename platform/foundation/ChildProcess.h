#pragma once
// Starting another program as a child of this process. Any thread. Every program this system
// starts goes through here, so that each one:
//   - ends with this process, however this process ends (SIGKILL included), whichever thread
//     asked for the start: it is forked by one thread kept for that alone for the life of the
//     process, and gets SIGKILL as its parent-death signal. The kernel sends that signal when
//     the thread that forked ends, not the process, so a child forked by any other thread
//     would be killed when that thread ends and kept when the process does. A child whose
//     parent is already gone by the time the signal is set (the race that leaves) never runs
//     the program;
//   - begins with the default signal mask and dispositions: the blocked and ignored signals of
//     this process (its stop signals are blocked in every thread) would otherwise pass
//     through fork and exec, and a program whose SIGTERM stays blocked can never be asked to
//     end;
//   - has nothing of this process open but its three standard descriptors.
// The caller reaps the child (waitpid) as it would any other.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace fnd {

struct ChildProcessOptions {
    // The program: tried in order until one can be run. A name with a slash is run as it
    // stands, a bare name is looked up in PATH.
    std::vector<std::string> programs;
    // Its arguments, the first being the name it is called by.
    std::vector<std::string> arguments;
    // Its environment; this process's own when not given.
    std::optional<std::vector<std::string>> environment;
    // Its standard input, output and error: a descriptor of this process (which stays open
    // here), or -1 for /dev/null.
    int standardInput = -1, standardOutput = -1, standardError = -1;
    // Only when this process runs as root: the user and group the child runs as (set before
    // the death signal: a change of user afterwards would clear it). Unchanged when not given.
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    // A process group of its own, so that a signal to this process's group (a terminal's
    // Ctrl-C) does not reach it: this process then ends it when it is ready to.
    bool ownProcessGroup = false;
};

// The child's pid once the program runs; -1 when none of the programs could be run or no
// process could be made (errno says why; the failed child is already reaped).
pid_t startChildProcess(const ChildProcessOptions& options);

}  // namespace fnd
