/*
 * Checks that ManifestWriter joins frequent changes into few file writes, keeps the last state and
 * reports a write that failed. The tests mark assets in the fixture's manifest, tell the writer
 * with changed() and parse the saved file to see what reached it. The one-second gap runs on the
 * manual clock and moves only with advance(), while runMainUntil() waits in wall time for the
 * writes themselves.
 */
#include "extensions/assets-manager/ManifestWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HotUpdateTestSupport.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"

using cc::extension::DownloadState;
using cc::extension::Manifest;
using cc::extension::ManifestWriter;

namespace {
// Each writer is a local of its test, so it is gone before TearDown() resets the loop and before
// the manifest it was given is destroyed.
class ManifestWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = lhtest::useTestPlatform(bundle.path(), home.path());
        std::vector<amtest::AssetEntry> assets;
        for (int i = 0; i < 5; ++i) assets.push_back({"a" + std::to_string(i), "m", 1});
        manifest.parseJSONString(amtest::manifestJSON("2.0", "http://h/", "", "", assets), "test");
        manifest.setUpdating(true);
        path = dir.path() + "/project.manifest.temp";
    }
    void TearDown() override { fnd::RunLoopTestEnvironment().reset(); }
    // Waits, running the main loop, for everything handed over to be saved.
    bool finished(ManifestWriter& writer, bool* ok = nullptr) {
        bool done = false;
        writer.finish([&](bool result) {
            done = true;
            if (ok) *ok = result;
        });
        return amtest::runMainUntil([&] { return done; }, 10);
    }
    // UNMARKED also stands for a file that can't be parsed, so it doesn't prove a save by itself.
    // The key must exist, as at() throws otherwise.
    DownloadState savedState(const std::string& key) {
        Manifest saved;
        if (!saved.parseFile(path)) return DownloadState::UNMARKED;
        return saved.getAssets().at(key).downloadState;
    }
    lhtest::TempDir bundle{"lh-bundle"}, home{"lh-home"}, dir{"lh-writer"};
    std::shared_ptr<fnd::ManualClock> clock;
    Manifest manifest;
    std::string path;
};
}  // namespace

TEST_F(ManifestWriterTest, ChangesAreSavedAtMostOnceASecondAndTheLastStateWins) {
    ManifestWriter writer(manifest, path);
    manifest.setAssetDownloadState("a0", DownloadState::SUCCESSED);
    writer.changed();  // the first change after a quiet second goes at once
    // Four steps of 0.1 leave the clock at 0.4, still within the second after the first save, so
    // a1 to a4 must share one later save and one timer.
    for (int i = 1; i < 5; ++i) {
        fnd::RunLoopTestEnvironment().advance(0.1);
        manifest.setAssetDownloadState("a" + std::to_string(i), DownloadState::SUCCESSED);
        writer.changed();
    }
    ASSERT_TRUE(amtest::runMainUntil([&] { return writer.savesWritten() == 1; }, 10));
    EXPECT_EQ(savedState("a0"), DownloadState::SUCCESSED);
    EXPECT_EQ(fnd::RunLoopTestEnvironment().timerCount(), 1u);  // the rest waits for its second

    // 0.4 + 0.6 reaches the full second, and the waiting timer comes due.
    fnd::RunLoopTestEnvironment().advance(0.6);  // one second after the first save
    ASSERT_TRUE(amtest::runMainUntil([&] { return writer.savesWritten() == 2; }, 10));
    EXPECT_EQ(savedState("a4"), DownloadState::SUCCESSED);
    bool ok = false;
    ASSERT_TRUE(finished(writer, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(writer.savesWritten(), 2);  // nothing new to save
}

TEST_F(ManifestWriterTest, FinishSavesWhatWaitsBeforeItsCompletionRuns) {
    ManifestWriter writer(manifest, path);
    writer.changed();
    manifest.setAssetDownloadState("a3", DownloadState::SUCCESSED);
    writer.changed();  // within the second: waits for the timer
    DownloadState atCompletion = DownloadState::UNMARKED;
    bool done = false;
    // The clock doesn't move in this test, so finish() has to write without waiting for the timer.
    // Reading the file inside the completion shows that the save came first.
    writer.finish([&](bool) {
        atCompletion = savedState("a3");
        done = true;
    });
    ASSERT_TRUE(amtest::runMainUntil([&] { return done; }, 10));
    EXPECT_EQ(atCompletion, DownloadState::SUCCESSED);
    EXPECT_EQ(fnd::RunLoopTestEnvironment().timerCount(), 0u);
}

TEST_F(ManifestWriterTest, SaveNowWritesAtOnceAndAFailedSaveIsReportedByFinish) {
    ManifestWriter writer(manifest, path);
    // The file is read right after this call, with no turn of the run loop between them.
    ASSERT_TRUE(writer.saveNow());
    EXPECT_EQ(savedState("a1"), DownloadState::UNMARKED);
    Manifest back;
    ASSERT_TRUE(back.parseFile(path));
    EXPECT_TRUE(back.isUpdating());

    // The folder doesn't exist, so the write fails. changed() gives no result here; the failure
    // arrives through finish(), and ok starts as true so that only the completion can make it
    // false.
    ManifestWriter nowhere(manifest, dir.path() + "/missing-folder/project.manifest.temp");
    nowhere.changed();
    bool ok = true;
    ASSERT_TRUE(finished(nowhere, &ok));
    EXPECT_FALSE(ok);
}
