/*
 * Checks what the host keeps between launches in its user defaults and keychain files, by starting
 * the real binary several times on one home folder and comparing printed output and file contents.
 * The scripts print the device identifier and change the language, which makes the host write to
 * its stores. The cases cover a full disk, lost stores, and bundle identifiers that cannot serve
 * as a file name, are empty or are absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/Value.h"
#include "support/Process.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kKeychainSaved = "Keychain存储成功";
constexpr const char* kNotKept = "neither the keychain nor the user defaults could keep the device identifier";

class HostStoresTest : public ::testing::Test {
protected:
    void writeBundle(const fnd::Dictionary& info, const std::string& mainJs) {
        lhtest::writeBareHall(bundle, info);
        bundle.write("main.js", mainJs);
    }
    lhtest::ProcessResult run(const std::string& home) {
        return lhtest::runProcess({LH_HOST_BINARY, "--bundle", bundle.path(), "--home", home, "--seconds", "0.3"});
    }
    // Returns the rest of the line after the first occurrence of the tag: "uniq abc\n" with the
    // tag "uniq " gives "abc". A missing tag gives an empty string; a line without a newline is
    // taken to the end of the text, as substr cuts an overlong count.
    static std::string lineAfter(const std::string& text, const std::string& tag) {
        size_t at = text.find(tag);
        if (at == std::string::npos) return "";
        at += tag.size();
        return text.substr(at, text.find('\n', at) - at);
    }
    // The language goes into the script unescaped, so it must hold no quote. Giving another
    // language than the run before is what makes the defaults file due for a change.
    static std::string mainJsWith(const std::string& language) {
        return "console.log('uniq ' + jsb.reflection.callStaticMethod('PlatformUtils', 'getUniq'));\n"
               "jsb.reflection.callStaticMethod('PlatformUtils', 'selectLang:i18nstr:', '" +
               language + "', '{}');\n";
    }
    // Counts files whose name contains ".tmp-", the trace of a write that was begun but not
    // completed. Through the error code a folder that does not exist counts as 0 and does not
    // throw.
    static size_t leftovers(const std::string& folder) {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
        return n;
    }
    lhtest::TempDir bundle{"bundle"};
};
}  // namespace

TEST_F(HostStoresTest, AFullDiskLeavesTheStoresAsTheyWereAndTheIdentifierStaysTheSame) {
    lhtest::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    const std::string home = disk.path() + "/home";
    const std::string defaults = home + "/Library/Preferences/com.example.hall.plist";
    const std::string keychain = home + "/Library/Keychains/keychain.plist";
    writeBundle({{"CFBundleIdentifier", "com.example.hall"}}, mainJsWith("en"));

    auto first = run(home);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find(kKeychainSaved), std::string::npos);
    const std::string id = lineAfter(first.out, "uniq ");
    // The length is asserted, not just expected, because lineAfter gives an empty string for a
    // missing line and two empty strings would pass the comparison with the next run.
    ASSERT_EQ(id.size(), 36u);
    const std::string goodDefaults = lhtest::readFile(defaults), goodKeychain = lhtest::readFile(keychain);
    // Makes sure the first run really stored a language; otherwise the later comparison could hold
    // between two files that never had one.
    ASSERT_NE(goodDefaults.find("AppLanguagesKey"), std::string::npos);

    // A full disk: the language change cannot be written, the file keeps what it had.
    ASSERT_TRUE(disk.fill());
    // "th" in place of "en" gives the host something new to write while there is no room for it.
    writeBundle({{"CFBundleIdentifier", "com.example.hall"}}, mainJsWith("th"));
    auto full = run(home);
    EXPECT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(lineAfter(full.out, "uniq "), id);
    EXPECT_NE(full.err.find("cannot write the file " + defaults), std::string::npos) << full.err;
    EXPECT_EQ(lhtest::readFile(defaults), goodDefaults);
    EXPECT_EQ(lhtest::readFile(keychain), goodKeychain);
    EXPECT_EQ(leftovers(home + "/Library/Preferences"), 0u);

    // Both stores lost and the disk still full: the new identifier is said to be kept nowhere,
    // and the keychain does not claim success.
    fs::remove(defaults);
    fs::remove(keychain);
    // Removing the two files gave their space back, so the disk has to be filled again before the
    // run.
    ASSERT_TRUE(disk.fill());
    auto lost = run(home);
    EXPECT_EQ(lost.exitCode, 0) << lost.err;
    EXPECT_EQ(lost.out.find(kKeychainSaved), std::string::npos) << lost.out;
    EXPECT_NE(lost.err.find(kNotKept), std::string::npos) << lost.err;
    EXPECT_FALSE(fs::exists(defaults));
    EXPECT_FALSE(fs::exists(keychain));
    EXPECT_EQ(leftovers(home + "/Library/Keychains"), 0u);

    // Space again: the next launch keeps a new identifier for good.
    disk.freeUp();
    auto again = run(home);
    EXPECT_NE(again.out.find(kKeychainSaved), std::string::npos);
    // A further launch has to print the same identifier as the one before, which it can do only by
    // reading it back from a store.
    EXPECT_EQ(lineAfter(run(home).out, "uniq "), lineAfter(again.out, "uniq "));
}

TEST_F(HostStoresTest, ABundleIdentifierThatIsNotAFileNameRefusesTheLaunch) {
    lhtest::TempDir outside{"outside"};
    // Climbs to the root, where a further ".." stays at the root, and then down into the outside
    // folder. Steps beyond the depth of the home folder therefore do no harm to the path.
    const std::string climbing = "../../../../../../../../.." + outside.path() + "/pwned";
    for (const std::string& id : {climbing, std::string("a/b"), std::string("."), std::string("..")}) {
        lhtest::TempDir home{"home"};
        writeBundle({{"CFBundleIdentifier", id}}, mainJsWith("en"));
        auto r = run(home.path());
        EXPECT_EQ(r.exitCode, 2) << id;
        EXPECT_NE(r.err.find("lanternhall: the bundle is broken: CFBundleIdentifier \"" + id + "\""), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("uniq"), std::string::npos) << "no script ran for " << id;
        // The defaults file is named after the identifier with ".plist" added, so this is where a
        // write that followed the climbing path would land.
        EXPECT_FALSE(fs::exists(outside.path() + "/pwned.plist"));
        // is_empty throws for a folder that does not exist, so this also requires that the folder
        // was laid out before the launch was refused.
        EXPECT_TRUE(fs::is_empty(home.path() + "/Library/Preferences")) << id;
    }
}

TEST_F(HostStoresTest, AnEmptyOrAbsentBundleIdentifierStillLaunches) {
    for (bool present : {true, false}) {
        // A new home for each pass, so that the second cannot simply find the identifier stored by
        // the first.
        lhtest::TempDir home{"home"};
        fnd::Dictionary info;
        if (present) info["CFBundleIdentifier"] = fnd::Value(std::string());
        writeBundle(info, mainJsWith("en"));
        auto r = run(home.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lineAfter(r.out, "uniq ").size(), 36u);
    }
}
