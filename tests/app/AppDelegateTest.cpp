/*
 * Exercises the app delegate's entry points directly and checks the effects they leave in
 * temporary folders and in the shared kit clients. The seeding tests fill a bundle folder, point
 * the platform at it, run the two copy methods and inspect the Documents folder. The others check
 * which client is asked about an incoming URL, the orientation mask and the push token.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "kits/OutsideKits.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// Each test gets a new fixture object, and so its own bundle and home folders and its own
// delegate. Pointing the platform at the folders is left to use(), so a test can fill the bundle
// first or skip the step when it needs no files.
class AppDelegateUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifier matters to the URL test, whose accepted line3rdp scheme ends with
        // com.example.hall.
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
        // The kit clients are shared by the whole process, so claims and recorded calls would
        // otherwise leak from one test into the next.
        kits::resetAllKits();
    }
    void use() { lhtest::useTestPlatform(bundle.path(), home.path()); }
    std::string docs() const { return home.path() + "/Documents/"; }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
    std::shared_ptr<AppDelegate> app = std::make_shared<AppDelegate>();
};

TEST_F(AppDelegateUnitTest, SeedingCopiesOnlyIntoFoldersItCreates) {
    struct Case {
        const char* name;
        std::vector<std::string> bundleFiles;          // of data/project.manifest, siteInfo, siteConfig
        std::function<void(const std::string&)> before; // prepares the Documents folder
        std::vector<std::string> expectPresent, expectAbsent;
    };
    auto mkdir = [](const std::string& p) { fs::create_directories(p); };
    // A folder that already exists is left alone even when empty, an absent source file does not
    // stop the other copy, and a plain file named data blocks that folder without affecting the
    // hall folder.
    Case cases[] = {
        {"first launch", {"data/project.manifest", "siteInfo", "siteConfig"}, nullptr,
         {"update/hall/project.manifest", "data/siteInfo", "data/siteConfig"}, {}},
        {"existing empty hall folder stays empty", {"data/project.manifest", "siteInfo", "siteConfig"},
         [&](const std::string& d) { mkdir(d + "update/hall"); },
         {"data/siteInfo", "data/siteConfig"}, {"update/hall/project.manifest"}},
        {"siteInfo missing from the bundle", {"data/project.manifest", "siteConfig"}, nullptr,
         {"data/siteConfig"}, {"data/siteInfo"}},
        {"bundle without a hall manifest", {"siteInfo", "siteConfig"}, nullptr, {"update/hall"},
         {"update/hall/project.manifest"}},
        {"a file where the data folder would be", {"data/project.manifest", "siteInfo", "siteConfig"},
         [](const std::string& d) { std::ofstream(d + "data") << "x"; },
         {"update/hall/project.manifest"}, {"data/siteInfo"}},
    };
    for (const auto& c : cases) {
        // Fresh folders for each row, because what one row seeds would count as already existing
        // in the next.
        lhtest::TempDir b{"bundle"}, h{"home"};
        lhtest::writeInfoPlist(b.path(), fnd::Value(fnd::Dictionary{}));
        for (const auto& f : c.bundleFiles) b.write(f, "from bundle: " + f);
        lhtest::useTestPlatform(b.path(), h.path());
        std::string d = h.path() + "/Documents/";
        // A row given nullptr holds an empty std::function, which tests false and is skipped.
        if (c.before) c.before(d);
        app->copyHallCfg2WritablePath();
        app->copyDataFile2WritablePath();
        for (const auto& p : c.expectPresent) EXPECT_TRUE(fs::exists(d + p)) << c.name << ": " << p;
        for (const auto& p : c.expectAbsent) EXPECT_FALSE(fs::exists(d + p)) << c.name << ": " << p;
        // Holds in every row, even where the bundle has no manifest to put into the folder.
        EXPECT_TRUE(fs::is_directory(d + "update/hall")) << c.name;
    }
}

TEST_F(AppDelegateUnitTest, LaterLaunchesNeverRefreshOrRestoreTheCopies) {
    bundle.write("siteInfo", "old");
    bundle.write("siteConfig", "config");
    use();
    app->copyDataFile2WritablePath();
    ASSERT_EQ(lhtest::readFile(docs() + "data/siteInfo"), "old");
    // From here the bundle holds a newer siteInfo and the siteConfig copy is deleted; a second run
    // must undo neither, since the data folder now exists.
    bundle.write("siteInfo", "new");
    fs::remove(docs() + "data/siteConfig");
    app->copyDataFile2WritablePath();
    EXPECT_EQ(lhtest::readFile(docs() + "data/siteInfo"), "old");
    EXPECT_FALSE(fs::exists(docs() + "data/siteConfig"));
    // The copies are whole files; no temporary file is left beside them.
    EXPECT_EQ(fs::directory_entry(docs() + "data").exists(), true);
    // siteConfig was removed above, so siteInfo is the one entry expected; a leftover temporary
    // file would make it two.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(docs() + "data")) { (void)e; ++n; }
    EXPECT_EQ(n, 1u);
}

TEST_F(AppDelegateUnitTest, IncomingURLsGoToTheFirstClientThatClaimsThem) {
    use();
    auto& google = kits::GoogleSignInClient::shared();
    auto& facebook = kits::FacebookClient::shared();
    auto& line = kits::LineClient::shared();
    struct Case {
        const char* url;
        bool googleClaims, facebookClaims, lineClaims;
        bool expected;
        // How many calls each client should have recorded. Google is asked in every row, Facebook
        // once Google declines, and Line once both decline and the scheme is line3rdp. followed by
        // the bundle identifier. In the HALL row Line would claim the URL, yet it is not asked and
        // the answer is false.
        size_t facebookAsked, lineAsked;
    } cases[] = {
        {"com.googleusercontent.apps.1:/oauth", true, true, true, true, 0, 0},
        {"fb123://authorize", false, true, true, true, 1, 0},
        {"line3rdp.com.example.hall://authorize", false, false, false, false, 1, 1},
        {"line3rdp.com.example.hall://authorize", false, false, true, true, 1, 1},
        {"line3rdp.com.example.HALL://authorize", false, false, true, true, 1, 0},  // the scheme must match exactly
        {"https://elsewhere.example/path", false, false, true, true, 1, 0},
    };
    auto& uiapp = ui::UIApplication::sharedApplication();
    for (const auto& c : cases) {
        // Clears the previous row's claims and calls, so the sizes checked below belong to this
        // row alone.
        kits::resetAllKits();
        if (c.googleClaims) google.claimedURLPrefixes = {c.url};
        if (c.facebookClaims) facebook.claimedURLPrefixes = {c.url};
        if (c.lineClaims) line.claimedURLPrefixes = {c.url};
        // The source application has to reach Facebook's client, whose recorded call is compared
        // with it below.
        fnd::Value options(fnd::Dictionary{{ui::UIApplicationOpenURLOptionsSourceApplicationKey, "com.source.app"}});
        EXPECT_EQ(app->applicationOpenURLOptions(uiapp, c.url, options), c.expected) << c.url;
        EXPECT_EQ(google.calls().size(), 1u) << c.url;
        EXPECT_EQ(facebook.calls().size(), c.facebookAsked) << c.url;
        EXPECT_EQ(line.calls().size(), c.lineAsked) << c.url;
        if (c.facebookAsked) {
            EXPECT_EQ(facebook.calls()[0], std::string("openURL ") + c.url + " from com.source.app");
        }
    }
    // This entry point answers true even for a URL that no client was set to claim.
    EXPECT_TRUE(app->applicationOpenURLSourceApplicationAnnotation(uiapp, "x://y", "", fnd::Value()));
}

TEST_F(AppDelegateUnitTest, ChangeRotateSetsTheMaskUIKitIsGiven) {
    // UIKit's mask bits are 2 for portrait, 4 for upside down, and 8 and 16 for the two
    // landscapes, so 24 is both landscapes and 30 is all four. The number 0 gives 30, not 24: the
    // text "0" selects landscape, the integer does not.
    struct Case { fnd::Value object; int64_t mask; } cases[] = {
        {fnd::Value("0"), 24}, {fnd::Value("1"), 2}, {fnd::Value("2"), 30}, {fnd::Value(), 30}, {fnd::Value(int64_t{0}), 30}};
    for (const auto& c : cases) {
        app->changeRotate(fnd::Notification{"changeRotate", c.object, {}});
        EXPECT_EQ(app->applicationSupportedInterfaceOrientationsForWindow(ui::UIApplication::sharedApplication(), nullptr),
                  c.mask)
            << c.object.description();
    }
}

TEST_F(AppDelegateUnitTest, DeviceTokenGoesUnchangedToThePushClient) {
    // The zero byte in third place would cut the token short if it were ever handled as a C
    // string.
    fnd::Data token{{0xde, 0xad, 0x00, 0xbe}};
    app->applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui::UIApplication::sharedApplication(), token);
    EXPECT_EQ(kits::PushClient::shared().deviceToken(), token);
}

// EXPECT_EXIT runs its statement in a child process, so the hook set there never reaches this one,
// while the files the child leaves on disk do. Exit code 7 proves that the hook was reached, and
// _exit skips the exit handlers, much as a killed process would.
TEST_F(AppDelegateUnitTest, ASeedingEndedBetweenFolderAndFilesIsCompletedByTheNextLaunch) {
    bundle.write("data/project.manifest", R"({"version":"1.0"})");
    bundle.write("siteInfo", "info");
    bundle.write("siteConfig", "config");
    use();
    // The process dies once a folder is made and before its files are there.
    EXPECT_EXIT(
        {
            AppDelegate::whileSeeding = [](const std::string&) { ::_exit(7); };
            app->copyHallCfg2WritablePath();
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            AppDelegate::whileSeeding = [](const std::string&) { ::_exit(7); };
            app->copyDataFile2WritablePath();
        },
        ::testing::ExitedWithCode(7), "");
    // The hook ran, yet neither folder has its final name, so an interrupted seeding is not
    // mistaken for a finished one at the next launch.
    EXPECT_FALSE(fs::exists(docs() + "update/hall"));  // no folder stands empty for good
    EXPECT_FALSE(fs::exists(docs() + "data"));

    // The next launch seeds both whole and clears what the interrupted one left.
    app->copyHallCfg2WritablePath();
    app->copyDataFile2WritablePath();
    EXPECT_EQ(lhtest::readFile(docs() + "update/hall/project.manifest"), R"({"version":"1.0"})");
    EXPECT_EQ(lhtest::readFile(docs() + "data/siteInfo"), "info");
    EXPECT_EQ(lhtest::readFile(docs() + "data/siteConfig"), "config");
    // Comparing whole listings, rather than looking for known names, catches leftovers whatever
    // they are called.
    std::vector<std::string> update, documents;
    for (const auto& e : fs::directory_iterator(docs() + "update")) update.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(docs())) documents.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the two names are sorted before comparing; update
    // should hold a single entry and needs no sorting.
    std::sort(documents.begin(), documents.end());
    EXPECT_EQ(update, std::vector<std::string>{"hall"});
    EXPECT_EQ(documents, (std::vector<std::string>{"data", "update"}));
}

TEST_F(AppDelegateUnitTest, SeedingNeverWritesThroughAPlantedLink) {
    lhtest::TempDir outside{"outside"};
    bundle.write("data/project.manifest", "manifest");
    bundle.write("siteInfo", "info");
    use();
    fs::create_directories(docs());
    // If seeding followed this link, the hall folder would turn up inside outside.
    fs::create_directory_symlink(outside.path(), docs() + "update");             // a linked parent
    // fs::exists follows links and reports false for this one, so an existence check alone would
    // take data for absent.
    fs::create_symlink(outside.path() + "/gone", docs() + "data");               // a dangling link in place
    app->copyHallCfg2WritablePath();
    app->copyDataFile2WritablePath();
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // is_symlink looks at the entry itself, so this shows that the link was neither replaced by a
    // folder nor removed.
    EXPECT_TRUE(fs::is_symlink(docs() + "data"));
}
