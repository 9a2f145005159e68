#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "foundation/ChildProcess.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* kNoSignals = "0000000000000000";

pid_t startSleep() {
    fnd::ChildProcessOptions options;
    options.programs = {"sleep"};
    options.arguments = {"sleep", "600"};
    return fnd::startChildProcess(options);
}

// Waits (with a deadline) until the child has ended and returns its wait status; -1 when it
// still ran at the deadline (it is then killed).
int awaitStatus(pid_t pid, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// This process as the host makes it: its stop signals blocked (here every signal, in the
// starting thread), SIGPIPE and SIGHUP ignored, a descriptor open that is not closed at exec.
class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &oldPipe_);
        sigaction(SIGHUP, &ignore, &oldHup_);
        ASSERT_EQ(pipe(openPipe_), 0);  // without O_CLOEXEC
    }
    void TearDown() override {
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        sigaction(SIGHUP, &oldHup_, nullptr);
        close(openPipe_[0]);
        close(openPipe_[1]);
    }
    // Starts sleep from a thread of its own that blocks every signal.
    pid_t startFromBlockingThread() {
        pid_t pid = -1;
        std::thread([&pid] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            pid = startSleep();
        }).join();
        return pid;
    }

private:
    struct sigaction oldPipe_ {}, oldHup_ {};
    int openPipe_[2] = {-1, -1};
};

TEST_F(ChildProcessTest, AChildBeginsWithNoSignalBlockedOrIgnoredAndOnlyTheStandardDescriptors) {
    pid_t pid = startFromBlockingThread();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(lhtest::processStatus(pid, "SigBlk"), kNoSignals);
    EXPECT_EQ(lhtest::processStatus(pid, "SigIgn"), kNoSignals);
    EXPECT_EQ(lhtest::processStatus(pid, "SigCgt"), kNoSignals);
    // The program's loader opens its libraries for a moment after the exec: a descriptor
    // left open by this process stays, theirs go.
    auto openFds = [pid] {
        std::vector<std::string> fds;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            fds.push_back(fd.path().filename().string());
        std::sort(fds.begin(), fds.end());
        return fds;
    };
    std::vector<std::string> fds = openFds();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         fds.size() != 3 && std::chrono::steady_clock::now() < end; fds = openFds())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The stop signal of whoever ends it is taken at once, though the thread that started it
// blocks every signal.
TEST_F(ChildProcessTest, AChildTakesSigtermAndSigint) {
    for (int sig : {SIGTERM, SIGINT}) {
        pid_t pid = startFromBlockingThread();
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        int status = awaitStatus(pid, 10);
        ASSERT_NE(status, -1) << "still running after signal " << sig;
        EXPECT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST_F(ChildProcessTest, StandardDescriptorsGoWhereTheyAreSentAndAProgramThatCannotRunFails) {
    lhtest::TempDir dir{"child"};
    std::string outPath = dir.path() + "/out";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    fnd::ChildProcessOptions options;
    // The first program does not exist; the second is found in PATH.
    options.programs = {dir.path() + "/missing", "sh"};
    options.arguments = {"sh", "-c", "echo out; echo err >&2; cat"};
    options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    options.standardOutput = out;
    options.standardError = out;  // the same descriptor for both
    pid_t pid = fnd::startChildProcess(options);
    close(out);
    ASSERT_GT(pid, 0);
    int status = awaitStatus(pid, 10);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // cat read an empty /dev/null
    EXPECT_EQ(lhtest::readFile(outPath), "out\nerr\n");

    fnd::ChildProcessOptions missing;
    missing.programs = {dir.path() + "/missing"};
    missing.arguments = {"missing"};
    errno = 0;
    EXPECT_EQ(fnd::startChildProcess(missing), -1);
    EXPECT_EQ(errno, ENOENT);
    missing.programs = {dir.path()};  // a folder: found, but not a program
    errno = 0;
    EXPECT_EQ(fnd::startChildProcess(missing), -1);
    EXPECT_EQ(errno, EACCES);
}

struct EndCase {
    const char* name;
    bool sigintFirst;  // SIGINT (blocked by the program), then SIGKILL 50 ms later
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChildProcessEndTest : public ::testing::TestWithParam<EndCase> {};

// The probe starts one child from a thread that has ended by then and one from its main
// thread; neither outlives the probe.
TEST_P(ChildProcessEndTest, ChildrenEndWithTheirProgramWhicheverThreadStartedThem) {
    lhtest::OrphanReaper reaper;
    lhtest::LiveProcess probe({LH_CHILD_PROCESS_PROBE});
    ASSERT_TRUE(probe.waitFor("\n", 30)) << probe.out;
    std::istringstream line(probe.out);
    std::string word;
    int fromThread = -1, fromMain = -1;
    line >> word >> fromThread >> fromMain;
    ASSERT_EQ(word, "children") << probe.out;
    ASSERT_GT(fromThread, 0) << probe.out;
    ASSERT_GT(fromMain, 0) << probe.out;
    // Both run, as the probe's children: the one whose thread has ended too.
    for (int pid : {fromThread, fromMain}) {
        std::string state = lhtest::processStatus(pid, "State");
        EXPECT_TRUE(!state.empty() && state[0] != 'Z') << pid << " " << state;
    }
    auto children = lhtest::childrenOf(probe.pid());
    std::sort(children.begin(), children.end());
    std::vector<int> expected{fromThread, fromMain};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(children, expected);

    if (GetParam().sigintFirst) {
        probe.signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    probe.signal(SIGKILL);
    ASSERT_TRUE(probe.waitForEnd(10));
    EXPECT_EQ(reaper.awaitEnd({fromThread, fromMain}, 10), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildProcessEndTest,
                         ::testing::Values(EndCase{"Sigkill", false}, EndCase{"SigintThenSigkill", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
