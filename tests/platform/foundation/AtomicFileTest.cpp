/*
 * Checks that AtomicFile::write either replaces a file completely or leaves the old one as it was,
 * with no extra file beside it. Failures are first simulated step by step through failAt, then
 * produced for real by filling a small disk under UserDefaults. Each test looks at the content,
 * the names in the folder and, where it matters, the mode or the log.
 */
#include "foundation/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
    // The failure set by failAt is static state shared by all tests, so it is cleared before and
    // after each one; a leftover would make an unrelated write fail.
    void SetUp() override {
        AtomicFile::reset();
        fnd::LogSink::startCapture();
    }
    void TearDown() override { AtomicFile::reset(); }
    static std::vector<std::string> namesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make comparing them
        // with a fixed list reliable.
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
    // The umask can be read only by setting it, so it is changed and put back at once. With a mask
    // of 022 the expected mode is 0644, as for a file created in the ordinary way.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.plist"});
}

TEST_F(AtomicFileTest, AFailureAtAnyStepKeepsTheOldFileLeavesNothingBehindAndIsReported) {
    const AtomicFile::Step steps[] = {AtomicFile::Step::Create, AtomicFile::Step::Write, AtomicFile::Step::Sync,
                                      AtomicFile::Step::Close, AtomicFile::Step::Rename};
    const std::string path = dir.write("store.plist", "old content");
    // One file serves all five steps, so a step that damaged it or left a temporary file would
    // also be noticed in the following rounds.
    for (AtomicFile::Step step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        fnd::LogSink::clearCaptured();
        AtomicFile::failAt(step, ENOSPC);
        std::string error;
        EXPECT_FALSE(AtomicFile::write(path, std::string(100000, 'n'), 0666, &error));
        // The caller's error text must carry the system's reason, and the log must name the
        // destination path, not a temporary one.
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
        EXPECT_TRUE(fnd::LogSink::contains("cannot write the file " + path));
        EXPECT_EQ(lhtest::readFile(path), "old content");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"store.plist"});
    }
    // Disarms the last failure, then shows that the same path can be written again.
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
        // Writing through the link would change victim, which lies in another folder. Replacing
        // the name instead leaves victim alone and puts a regular file where the link was.
        fs::create_symlink(victim, dir.path() + "/" + c.planted);
        EXPECT_TRUE(AtomicFile::write(dir.path() + "/" + c.written, "new"));
        EXPECT_EQ(lhtest::readFile(victim), "keep me");
        EXPECT_FALSE(fs::is_symlink(dir.path() + "/" + c.written));
        EXPECT_EQ(lhtest::readFile(dir.path() + "/" + c.written), "new");
    }
}

TEST_F(AtomicFileTest, OnARealFullDiskTheStoredDefaultsStayWhole) {
    lhtest::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    lhtest::TempDir bundle{"bundle"};
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    lhtest::useTestPlatform(bundle.path(), disk.path());
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    defaults.setObject("AppLanguagesKey", fnd::Value("fr"));
    // The first save must succeed while there is still space: it creates the good file that the
    // failed save is compared with.
    ASSERT_TRUE(defaults.synchronize());
    // The raw bytes are kept so that even a partial rewrite would be noticed, not just a changed
    // value.
    const std::string stored = lhtest::readFile(defaults.filePath());

    ASSERT_TRUE(disk.fill());
    defaults.setObject("big", fnd::Value(std::string(200000, 'x')));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(lhtest::readFile(defaults.filePath()), stored);
    // The failed save leaves "big" in memory. Reloading reads the file again, so the checks below
    // see what is really stored.
    defaults.reload();
    EXPECT_EQ(defaults.stringForKey("AppLanguagesKey"), "fr");
    EXPECT_TRUE(defaults.objectForKey("big").isNull());
    EXPECT_EQ(namesIn(fs::path(defaults.filePath()).parent_path().string()),
              std::vector<std::string>{"com.example.hall.plist"});
}
