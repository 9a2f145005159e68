/*
 * Checks file copying and stored defaults against temporary folders. A copy needs an existing
 * target folder and a free target name, and the defaults must survive a reload from the
 * preferences file, which is named after the bundle identifier.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/FileManager.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

TEST(FileManagerTest, CopyRefusesAnExistingDestinationAndLeavesNoPartialFile) {
    lhtest::TempDir dir;
    auto& fm = fnd::FileManager::defaultManager();
    std::string src = dir.write("src.txt", "payload");
    std::string dst = dir.path() + "/out/dst.txt";
    EXPECT_FALSE(fm.copyItemAtPath(src, dst));  // folder missing
    ASSERT_TRUE(fm.createDirectoryAtPath(dir.path() + "/out", true));
    EXPECT_TRUE(fm.copyItemAtPath(src, dst));
    EXPECT_EQ(lhtest::readFile(dst), "payload");
    // Gives the source new content, so an overwritten destination would read "changed" instead of
    // "payload".
    dir.write("src.txt", "changed");
    EXPECT_FALSE(fm.copyItemAtPath(src, dst));
    EXPECT_EQ(lhtest::readFile(dst), "payload");
    EXPECT_FALSE(fm.copyItemAtPath(dir.path() + "/out", dir.path() + "/x"));  // a folder is not copied
    EXPECT_EQ(fm.contentsOfDirectoryAtPath(dir.path() + "/out"), std::vector<std::string>{"dst.txt"});
}

TEST(UserDefaultsTest, ValuesPersistInTheContainerAcrossReloads) {
    lhtest::TempDir bundle, home;
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    // Points the platform at the temporary bundle and home before the defaults are used, as both
    // decide the file's path.
    lhtest::useTestPlatform(bundle.path(), home.path());
    auto& d = fnd::UserDefaults::standardUserDefaults();
    d.setObject("AppLanguagesKey", "fr");
    // No synchronize is called first, so the value found afterwards shows that reload does not
    // lose a change just made.
    d.reload();
    EXPECT_EQ(d.stringForKey("AppLanguagesKey"), "fr");
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/Library/Preferences/com.example.hall.plist"));
    d.removeObjectForKey("AppLanguagesKey");
    d.reload();
    EXPECT_TRUE(d.objectForKey("AppLanguagesKey").isNull());
}
