/*
 * Checks whole-file replacement on the real file system: a normal write, a failure injected at
 * each step, links planted in the way, a disk with no room left, and the sweep of temporary files
 * that killed writers leave. Each test works in a folder of its own and mostly judges by the exact
 * list of names left there, so a stray temporary file fails it as surely as wrong content. The
 * sweep depends on whether a process lives and whether a file is locked, so the later tests fork
 * real children, and pipes tell the parent when a child is ready.
 */
#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using fnd::AtomicFile;

namespace {
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The state is static and shared by the whole process, so it is reset before and after
        // each test; a failure armed in one must not reach the next.
        AtomicFile::reset();
        fnd::LogSink::startCapture();
    }
    void TearDown() override { AtomicFile::reset(); }
    // Directory order is unspecified, hence the sort. Names with a leading dot are listed too,
    // which is how a forgotten temporary file shows up in the comparisons.
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    lhtest::TempDir dir{"atomic"};
};
}  // namespace

TEST_F(AtomicFileTest, ReplacesTheContentWithTheUsualMode) {
    const std::string path = dir.write("store.plist", "old content");
    ASSERT_TRUE(AtomicFile::write(path, "new"));
    EXPECT_EQ(lhtest::readFile(path), "new");
    // The mask can only be read by setting it, so it is swapped and put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With a mask of 022 this expects 0644. A temporary file created as 0600 and renamed as it is
    // would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.plist"});
}

TEST_F(AtomicFileTest, AFailureAtAnyStepKeepsTheOldFileLeavesNothingBehindAndIsReported) {
    const AtomicFile::Step steps[] = {AtomicFile::Step::Create, AtomicFile::Step::Write, AtomicFile::Step::Sync,
                                      AtomicFile::Step::Close, AtomicFile::Step::Rename};
    const std::string path = dir.write("store.plist", "old content");
    for (AtomicFile::Step step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        // Without this, the message logged for an earlier step would satisfy the check for the
        // present one.
        fnd::LogSink::clearCaptured();
        AtomicFile::failAt(step, ENOSPC);
        std::string error;
        // The new content is far longer than the old and differs from it, so even a partly
        // replaced file would be noticed.
        EXPECT_FALSE(AtomicFile::write(path, std::string(100000, 'n'), 0666, &error));
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_TRUE(fnd::LogSink::contains("cannot write the file " + path));
        EXPECT_EQ(lhtest::readFile(path), "old content");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.plist"});
    }
    AtomicFile::reset();
    EXPECT_TRUE(AtomicFile::write(path, "later"));
    EXPECT_EQ(lhtest::readFile(path), "later");
}

TEST_F(AtomicFileTest, PlantedLinksAreReplacedNeverWrittenThrough) {
    lhtest::TempDir outside{"outside"};
    const std::string victim = outside.write("victim", "keep me");
    struct Case {
        const char* name;
        std::string planted;  // where the link is planted, relative to the folder
        std::string written;  // the file written
    };
    const Case cases[] = {
        {"at the name a temporary file once had", "prefs.plist.tmp", "prefs.plist"},
        {"at the destination itself", "keychain.plist", "keychain.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first case the link sits beside the destination and must not be used as a
        // temporary file; in the second it is the destination, and the new file has to take the
        // place of the link, not of its target.
        fs::create_symlink(victim, dir.path() + "/" + c.planted);
        EXPECT_TRUE(AtomicFile::write(dir.path() + "/" + c.written, "new"));
        EXPECT_EQ(lhtest::readFile(victim), "keep me");
        EXPECT_FALSE(fs::is_symlink(dir.path() + "/" + c.written));
        EXPECT_EQ(lhtest::readFile(dir.path() + "/" + c.written), "new");
    }
}

TEST_F(AtomicFileTest, OnARealFullDiskTheStoredDefaultsStayWhole) {
    lhtest::SmallDisk disk;
    // Mounting needs rights that many machines do not give, so the test is skipped there and does
    // not fail.
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    lhtest::TempDir bundle{"bundle"};
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    lhtest::useTestPlatform(bundle.path(), disk.path());
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    defaults.setObject("AppLanguagesKey", fnd::Value("fr"));
    ASSERT_TRUE(defaults.synchronize());
    // Taken after a synchronize that succeeded, so this is the complete file that must survive the
    // failed one, byte for byte.
    const std::string stored = lhtest::readFile(defaults.filePath());

    ASSERT_TRUE(disk.fill());
    defaults.setObject("big", fnd::Value(std::string(200000, 'x')));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(lhtest::readFile(defaults.filePath()), stored);
    // Drops what is only in memory: "big" was set there but never stored, so the reads that follow
    // show what the disk holds.
    defaults.reload();
    EXPECT_EQ(defaults.stringForKey("AppLanguagesKey"), "fr");
    EXPECT_TRUE(defaults.objectForKey("big").isNull());
    EXPECT_EQ(namesIn(fs::path(defaults.filePath()).parent_path().string()),
              std::vector<std::string>{"com.example.hall.plist"});
}

namespace {
// A process id that was just in use and is gone now.
pid_t goneProcess() {
    pid_t pid = ::fork();
    // _exit leaves out the exit handlers and buffered output inherited from the test program. The
    // parent then reaps the child, since an unreaped process still counts as existing.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A child process that opens the file, takes its lock and keeps both until it is killed.
pid_t holderOf(const std::string& path) {
    // The pipe makes the order certain: the child sends its byte only after the flock call has
    // returned, so the caller does not start a sweep while the lock is still being taken.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(path.c_str(), O_RDONLY);
        // The lock lasts as long as the open file does, so the child never closes the descriptor.
        // An exclusive flock does not need write access.
        if (fd >= 0) ::flock(fd, LOCK_EX);
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    // The wait is limited to five seconds, so a child that never reports cannot hang the test
    // program.
    if (::poll(&p, 1, 5000) == 1) (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return pid;
}

void endProcess(pid_t pid) {
    // holderOf returns -1 when it fails, and kill reads -1 as every process it may signal and 0 as
    // the caller's own group, so neither may get through.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void makeOld(const std::string& path) {
    // Sets access and modification time to an hour ago, on a link itself and not on what it points
    // to.
    timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
}  // namespace

// Killed writes leave temporary files behind; the sweep takes only what is surely left over:
// the writer's own pattern, in that folder only, whose process is gone and which nobody holds.
TEST_F(AtomicFileTest, TheSweepRemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
    const std::string gone = std::to_string(goneProcess());
    const std::string self = std::to_string(::getpid());
    // Lives through the sweep, so that its process id stands for a writer still at work.
    pid_t living = ::fork();
    if (living == 0) {
        for (;;) ::pause();
    }
    struct Case {
        const char* name;
        std::string file;
        bool removed;
        bool old = false;     // not changed for an hour
        bool held = false;    // a live process holds its lock
    };
    // The pattern is a dot, the destination's name, ".tmp-", a process id, a dash and twelve
    // hexadecimal digits; "0123456789a" has eleven and stays. The earlier form has no process id,
    // so age decides there. Nearly all files expected to stay are made old, so that it is not
    // their youth that spares them, while the gone writer's file is fresh and goes all the same.
    const std::vector<Case> cases = {
        {"of a writer that is gone", ".com.example.hall.plist.tmp-" + gone + "-0123456789ab", true},
        {"of the earlier form, untouched for an hour", ".keychain.plist.tmp-a1b2c3d4e5f6", true, true},
        {"of the earlier form, just written", ".store.plist.tmp-a1b2c3d4e5f7", false},
        {"of this process's own writer", ".com.example.hall.plist.tmp-" + self + "-0123456789ab", false, true},
        {"of a writer still running", ".manifest.tmp-" + std::to_string(living) + "-0123456789ab", false, true},
        {"of a gone writer, held by a live process", ".held.plist.tmp-" + gone + "-00000000000a", false, true, true},
        {"not a temporary name: no suffix", ".prefs.plist.tmp", false, true},
        {"not a temporary name: no leading dot", "prefs.plist.tmp-" + gone + "-0123456789ab", false, true},
        {"not a temporary name: suffix not hexadecimal", ".prefs.plist.tmp-" + gone + "-0123456789xy", false, true},
        {"not a temporary name: suffix of another length", ".prefs.plist.tmp-" + gone + "-0123456789a", false, true},
        {"not a temporary name: nothing before the mark", "..tmp-" + gone + "-0123456789ab", false, true},
        {"a destination of that name stays", "prefs.plist", false, true},
    };
    std::vector<pid_t> holders;
    for (const auto& c : cases) {
        std::string path = dir.write(c.file, "partial");
        if (c.old) makeOld(path);
        // The holder opens an existing file, so it can start only after the write above.
        if (c.held) holders.push_back(holderOf(path));
    }
    // Of the pattern but no regular file, or one folder down: never touched.
    fs::create_directory(dir.path() + "/.folder.tmp-" + gone + "-0123456789ab");
    fs::create_symlink(dir.path() + "/prefs.plist", dir.path() + "/.link.tmp-" + gone + "-0123456789ab");
    const std::string below = dir.write("sub/.x.plist.tmp-" + gone + "-0123456789ab", "partial");
    makeOld(below);

    // The folder is given with a trailing slash, yet the logged paths below are expected with a
    // single one. Two files go: the gone writer's and the old one of the earlier form.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir.path() + "/"), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir.path() + "/" + c.file), !c.removed);
        EXPECT_EQ(fnd::LogSink::contains("removed the temporary file of an unfinished write: " + dir.path() + "/" + c.file),
                  c.removed);
    }
    EXPECT_TRUE(fs::is_directory(dir.path() + "/.folder.tmp-" + gone + "-0123456789ab"));
    EXPECT_TRUE(fs::is_symlink(dir.path() + "/.link.tmp-" + gone + "-0123456789ab"));
    EXPECT_TRUE(fs::exists(below));
    EXPECT_TRUE(fs::exists(dir.path() + "/prefs.plist"));
    // The holders and the living child may end only now; ended before the sweep, their files would
    // have counted as leftovers.
    for (pid_t h : holders) endProcess(h);
    endProcess(living);
}

// A later process's first write into a folder, and the launch for the folders of the stored
// defaults, clear what killed writes left; a write's own temporary file names its process.
TEST_F(AtomicFileTest, LeftoversGoAtTheFirstWriteIntoTheFolderAndAtTheLaunchForTheStoredDefaults) {
    const std::string gone = std::to_string(goneProcess());
    const std::string leftover = ".manifest.json.tmp-" + gone + "-00000000abcd";
    dir.write(leftover, "partial");
    const std::string path = dir.path() + "/manifest.json";
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"manifest.json"});

    // Once swept, the folder is not read again by this process's writes.
    dir.write(leftover, "partial");
    ASSERT_TRUE(AtomicFile::write(path, "second"));
    // The dot sorts before the letter, so the leftover comes first. The extra parentheses keep the
    // comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{leftover, "manifest.json"}));

    lhtest::TempDir home{"home"};
    const std::string prefs = ".com.example.hall.plist.tmp-" + gone + "-0123456789ab";
    const std::string keychain = ".keychain.plist.tmp-" + gone + "-0123456789ab";
    home.write("Library/Preferences/" + prefs, "<?xml");
    home.write("Library/Keychains/" + keychain, "<?xml");
    home.write("Documents/" + prefs, "<?xml");  // not a folder of the stored defaults
    lhtest::TempDir bundle{"bundle"};
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    // Stands for the launch. The leftovers must be in place before it, and no write follows, so
    // their removal is the launch's own doing.
    lhtest::useTestPlatform(bundle.path(), home.path());
    EXPECT_FALSE(fs::exists(home.path() + "/Library/Preferences/" + prefs));
    EXPECT_FALSE(fs::exists(home.path() + "/Library/Keychains/" + keychain));
    EXPECT_TRUE(fs::exists(home.path() + "/Documents/" + prefs));
}

// While a write is under way its temporary file carries the writer's process and is held,
// so a sweep leaves it alone; once its writer is killed, it is a leftover.
TEST_F(AtomicFileTest, AWriteInFlightNamesItsProcessAndHoldsItsTemporaryFileUntilKilled) {
    const std::string path = dir.path() + "/store.plist";
    // A child writes a large file; it is frozen as soon as its temporary file shows. A write
    // that ends before it is caught is tried again.
    pid_t child = -1;
    std::string seen;
    for (int attempt = 0; attempt < 10 && seen.empty(); ++attempt) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        child = ::fork();
        if (child == 0) {
            // 128 << 20 is 134,217,728 bytes. The string is built before the byte is sent, so the
            // parent's watch does not spend its time on the allocation.
            std::string bytes(128 << 20, 'x');  // long enough to be caught in the middle
            char c = 'x';
            (void)!::write(ready[1], &c, 1);
            AtomicFile::write(path, bytes);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Looks again without sleeping, because the temporary file may exist only briefly.
        while (seen.empty() && std::chrono::steady_clock::now() < end) {
            for (const auto& e : fs::directory_iterator(dir.path())) {
                std::string n = e.path().filename().string();
                if (n.rfind(".store.plist.tmp-", 0) == 0) seen = n;
            }
        }
        if (!seen.empty()) {
            ::kill(child, SIGSTOP);  // frozen in the middle of its write, once it has stopped
            // WUNTRACED makes waitpid return for a stopped child as well; without it the call
            // would wait for an exit that a frozen child never reaches.
            int status = 0;
            ::waitpid(child, &status, WUNTRACED);
            // Both must hold: the child may have exited before the signal arrived, or stopped
            // after the rename, when the temporary name is already gone.
            if (WIFSTOPPED(status) && fs::exists(dir.path() + "/" + seen)) break;
        }
        seen.clear();  // finished before it was frozen
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        fs::remove(path);
    }
    ASSERT_FALSE(seen.empty()) << "the write was never seen in flight";
    int fd = ::open((dir.path() + "/" + seen).c_str(), O_RDONLY);
    // A stopped process keeps its locks, so a lock asked for without waiting must be refused. A
    // file that could not be opened does not count as held.
    bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Closed before the sweep, as a lock won here would itself make the file look held.
    if (fd >= 0) ::close(fd);
    size_t sweptWhileAlive = AtomicFile::removeLeftovers(dir.path());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(seen.rfind(".store.plist.tmp-" + std::to_string(child) + "-", 0), 0u) << seen;
    EXPECT_TRUE(held);
    EXPECT_EQ(sweptWhileAlive, 0u);
    EXPECT_TRUE(fs::exists(dir.path() + "/" + seen));
    // Its writer killed, the file is a leftover now.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir.path()), 1u);
    // Not even store.plist is there: the writer was killed before its rename.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}
