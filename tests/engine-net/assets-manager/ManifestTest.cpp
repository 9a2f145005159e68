/*
 * Checks how a Manifest turns JSON text into assets, compares itself with another, keeps download
 * marks and writes itself back to disk. Text goes in through the fixture's parsed(), and the
 * getters and the captured log are then checked together, because a dropped asset or size leaves
 * only a missing or default value and a log line. The log is reached through static calls, so the
 * loops over several texts clear it before each one. The last two tests save to a temporary
 * folder, parse the file again and compare.
 */
#include "extensions/assets-manager/Manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/Log.h"
#include "support/TestSupport.h"

using cc::extension::DiffType;
using cc::extension::DownloadState;
using cc::extension::DownloadUnits;
using cc::extension::Manifest;

namespace {

// Stops just before the path itself, so one text serves every row of the refusal table.
constexpr const char* kRefusedLine = "AssetsManagerEx: refused the asset path that leaves the storage folder: ";

class ManifestTest : public ::testing::Test {
protected:
    // Capture has to be on before a manifest is parsed, or the contains() checks would have no
    // lines to search.
    void SetUp() override { fnd::LogSink::startCapture(false); }
    // The parse result is dropped here so that tests of bad text can check isLoaded() themselves.
    // The second argument is the name that the log lines give for the text.
    Manifest parsed(const std::string& text) {
        Manifest m;
        m.parseJSONString(text, "test.manifest");
        return m;
    }
};

TEST_F(ManifestTest, ReadsEveryFieldAndIgnoresWhatHasTheWrongKind) {
    Manifest m = parsed(R"({
        "version": "1.2.3", "packageUrl": "http://p/", "remoteManifestUrl": "http://m/project.manifest",
        "remoteVersionUrl": "http://m/version.manifest", "searchPaths": ["res/", 7, "src/"],
        "assets": {
            "src/main.js": {"md5": "aa", "size": 120},
            "img": {"path": "res/img.png", "md5": "bb", "size": 5.5},
            "odd": {"path": 3, "md5": 4, "size": "big"},
            "broken": "not an object"
        }})");
    ASSERT_TRUE(m.isLoaded());
    EXPECT_EQ(m.getVersion(), "1.2.3");
    EXPECT_EQ(m.getPackageUrl(), "http://p/");
    EXPECT_EQ(m.getManifestFileUrl(), "http://m/project.manifest");
    EXPECT_EQ(m.getVersionFileUrl(), "http://m/version.manifest");
    EXPECT_EQ(m.getSearchPaths(), (std::vector<std::string>{"res/", "src/"}));
    // Three of four entries stay. "broken" is dropped because it has no fields to read, while
    // "odd" is kept with defaults for its three wrong kinds: the key as path, an empty md5 and
    // size 0.
    ASSERT_EQ(m.getAssets().size(), 3u);
    EXPECT_EQ(m.getAssets().at("src/main.js").path, "src/main.js");
    EXPECT_EQ(m.getAssets().at("src/main.js").size, 120);
    EXPECT_EQ(m.getAssets().at("img").path, "res/img.png");
    EXPECT_EQ(m.getAssets().at("img").md5, "bb");
    EXPECT_EQ(m.getAssets().at("odd").path, "odd");
    EXPECT_EQ(m.getAssets().at("odd").md5, "");
    EXPECT_EQ(m.getAssets().at("odd").size, 0);
    EXPECT_TRUE(fnd::LogSink::contains("ignored an asset that is not an object: broken"));
    EXPECT_FALSE(m.isUpdating());
}

TEST_F(ManifestTest, TextThatIsNoJSONObjectLoadsNothing) {
    // The array and the string are valid JSON but no object, and the last text breaks off inside
    // one; all must end in the same unloaded state.
    for (const char* text : {"", "not json", "[1, 2]", "\"text\"", "{\"version\": "}) {
        fnd::LogSink::clearCaptured();
        Manifest m = parsed(text);
        EXPECT_FALSE(m.isLoaded()) << text;
        EXPECT_TRUE(m.getAssets().empty()) << text;
        EXPECT_TRUE(fnd::LogSink::contains("the manifest is not a JSON object: test.manifest")) << text;
    }
    // An unreadable file has its own log line and makes parseFile() return false.
    Manifest missing;
    EXPECT_FALSE(missing.parseFile("/nonexistent/project.manifest"));
    EXPECT_TRUE(fnd::LogSink::contains("cannot read the manifest file /nonexistent/project.manifest"));
}

// A path given in the entry is judged in place of the key, so "/abs-key" stays because its path is
// "safe/file". Only a whole ".." segment counts: "..name/a..b" and "..." are ordinary names.
// "sub/../../up.txt" goes down one level and up two, and "sub/.." ends at the storage folder
// itself, so both are refused.
TEST_F(ManifestTest, AssetPathsThatLeaveTheStorageFolderAreRefused) {
    struct Case {
        const char* assetJSON;  // one entry of "assets"
        const char* key;
        bool kept;
    };
    const Case cases[] = {
        {R"("../escape.txt": {"md5": "x"})", "../escape.txt", false},
        {R"("a": {"path": "sub/../../up.txt", "md5": "x"})", "a", false},
        {R"("b": {"path": "/etc/passwd", "md5": "x"})", "b", false},
        {R"("c": {"path": "sub/..", "md5": "x"})", "c", false},
        {R"("..": {"md5": "x"})", "..", false},
        {R"("d": {"path": "..\u0000/x", "md5": "x"})", "d", false},
        {R"("e": {"path": "res/a.png", "md5": "x"})", "e", true},
        {R"("..name/a..b": {"md5": "x"})", "..name/a..b", true},
        {R"("f": {"path": "./res/.../g", "md5": "x"})", "f", true},
        {R"("/abs-key": {"path": "safe/file", "md5": "x"})", "/abs-key", true},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        Manifest m = parsed(std::string(R"({"version": "1", "assets": {)") + c.assetJSON + "}}");
        // One refused asset doesn't fail the manifest, which still loads without it.
        ASSERT_TRUE(m.isLoaded()) << c.assetJSON;
        EXPECT_EQ(m.getAssets().count(c.key), c.kept ? 1u : 0u) << c.assetJSON;
        EXPECT_EQ(fnd::LogSink::contains(kRefusedLine), !c.kept) << c.assetJSON;
    }
}

TEST_F(ManifestTest, SizesThatFitNoWholeByteCountAreIgnoredWithALogLine) {
    struct Case {
        const char* size;
        int64_t expected;
        bool refused;
    };
    // The edge is 2^63: 9223372036854775808.0 is just too big, and 9.2233720368547748e18 is the
    // largest double below it, 2^63 - 1024. INT64_MAX must be read as an integer, because as a
    // double it would round up to 2^63 and be refused. 18446744073709551615 fits only an unsigned
    // 64-bit number. Fractions are cut towards zero, so -2.5 gives -2.
    const Case cases[] = {
        {"1e300", 0, true},
        {"-1e300", 0, true},
        {"9223372036854775808.0", 0, true},
        {"18446744073709551615", 0, true},
        {"9223372036854775807", INT64_MAX, false},
        {"-9223372036854775808", INT64_MIN, false},
        {"9.2233720368547748e18", 9223372036854774784, false},
        {"1e3", 1000, false},
        {"-2.5", -2, false},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        // The size is pasted in as text so that the parser sees these exact digits, not a number
        // already rounded by C++.
        Manifest m = parsed(std::string(R"({"assets": {"a": {"md5": "x", "size": )") + c.size + "}}}");
        // A refused size costs the asset only its size, which becomes 0; the entry itself stays.
        ASSERT_EQ(m.getAssets().count("a"), 1u) << c.size;
        EXPECT_EQ(m.getAssets().at("a").size, c.expected) << c.size;
        EXPECT_EQ(fnd::LogSink::contains("ignored the asset size that is no 64-bit whole number of bytes: a"), c.refused)
            << c.size;
    }
}

TEST_F(ManifestTest, DifferenceListsAddedModifiedAndDeletedKeys) {
    Manifest local = parsed(R"({"assets": {"same": {"md5": "1"}, "changed": {"md5": "1"}, "gone": {"md5": "1"}}})");
    Manifest remote = parsed(
        R"({"assets": {"same": {"md5": "1"}, "changed": {"md5": "2", "size": 9}, "new": {"path": "n/new", "md5": "3"}}})");
    // The difference runs from local to remote: changed and new entries carry the remote's asset,
    // as md5 "2" and size 9 show, and "gone" exists only in local. "same" isn't listed, which
    // leaves three.
    auto diff = local.genDiff(remote);
    ASSERT_EQ(diff.size(), 3u);
    EXPECT_EQ(diff.at("changed").type, DiffType::MODIFIED);
    EXPECT_EQ(diff.at("changed").asset.md5, "2");
    EXPECT_EQ(diff.at("changed").asset.size, 9);
    EXPECT_EQ(diff.at("new").type, DiffType::ADDED);
    EXPECT_EQ(diff.at("new").asset.path, "n/new");
    EXPECT_EQ(diff.at("gone").type, DiffType::DELETED);
    EXPECT_TRUE(local.genDiff(local).empty());
}

TEST_F(ManifestTest, UpdateMarksSurviveSavingAndGiveTheResumeUnits) {
    lhtest::TempDir dir("lh-manifest");
    Manifest m = parsed(R"({"version": "2", "packageUrl": "http://p/pkg/", "searchPaths": ["res/"], "assets": {
        "done": {"md5": "1", "size": 4}, "todo": {"path": "sub/todo.bin", "md5": "2", "size": 8},
        "halfway": {"md5": "3", "size": -1}, "untouched": {"md5": "4"}}})");
    m.setAssetDownloadState("done", DownloadState::SUCCESSED);
    m.setAssetDownloadState("todo", DownloadState::UNSTARTED);
    m.setAssetDownloadState("halfway", DownloadState::DOWNLOADING);
    m.setUpdating(true);
    const std::string path = dir.path() + "/project.manifest.temp";
    ASSERT_TRUE(m.saveToFile(path));

    Manifest back;
    ASSERT_TRUE(back.parseFile(path));
    EXPECT_TRUE(back.isUpdating());
    EXPECT_EQ(back.getVersion(), "2");
    EXPECT_EQ(back.getSearchPaths(), std::vector<std::string>{"res/"});
    EXPECT_EQ(back.getAssets().at("done").downloadState, DownloadState::SUCCESSED);
    EXPECT_EQ(back.getAssets().at("untouched").downloadState, DownloadState::UNMARKED);

    DownloadUnits units;
    back.genResumeAssetsList("/store_temp/", &units);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units.at("todo").srcUrl, "http://p/pkg/sub/todo.bin");
    EXPECT_EQ(units.at("todo").storagePath, "/store_temp/sub/todo.bin");
    EXPECT_EQ(units.at("todo").size, 8);
    EXPECT_EQ(units.at("halfway").srcUrl, "http://p/pkg/halfway");

    // Clearing removes the updating flag and the marks of the assets, so the same call now finds
    // nothing to resume.
    back.clearUpdateMarks();
    EXPECT_FALSE(back.isUpdating());
    DownloadUnits none;
    back.genResumeAssetsList("/store_temp/", &none);
    EXPECT_TRUE(none.empty());
}

// The saved text is what the JSON library writes for the same document (its compact form, keys
// sorted), character for character: the scripts and older builds read these files.
TEST_F(ManifestTest, SavedTextIsTheJSONLibrarysCompactFormOfTheManifest) {
    lhtest::TempDir dir("lh-manifest");
    nlohmann::json oddText = "quote \" backslash \\ slash / tab \t newline \n cr \r backspace \b formfeed \f bell \x07 unit \x1f del \x7f é 日本 😀";
    const std::string oddDump = oddText.dump();
    struct Case {
        const char* name;
        std::string text;
        bool updating;
    };
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so a writer that went through one
    // would print ...992. In the last case the odd text is also a key, while the path is plain
    // "ok/quote".
    const Case cases[] = {
        {"empty", R"({})", false},
        {"plain", R"({"version": "1.0", "packageUrl": "http://p/", "searchPaths": ["a/", "b/"],
                      "assets": {"x": {"md5": "m", "size": 3}, "d/y": {"md5": "n", "size": 9007199254740993}}})",
         false},
        {"updating with marks", R"({"version": "2", "assets": {"a": {"md5": "1", "size": -5, "downloadState": 3},
                                     "b": {"md5": "2", "path": "p/b", "downloadState": 1}}})",
         true},
        {"odd characters", "{\"version\": " + oddDump + ", \"packageUrl\": " + oddDump + ", \"searchPaths\": [" + oddDump +
                               "], \"assets\": {" + oddDump + ": {\"md5\": " + oddDump + ", \"path\": \"ok/" +
                               oddText.get<std::string>().substr(0, 5) + "\"}}}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manifest m = parsed(c.text);
        ASSERT_TRUE(m.isLoaded());
        m.setUpdating(c.updating);
        const std::string path = dir.path() + "/saved.manifest";
        ASSERT_TRUE(m.saveToFile(path));

        // Built from the getters, so the writer is compared with what the manifest holds,
        // including defaults that the source text left out. The library's objects keep their keys
        // sorted, so the order of these assignments doesn't matter.
        nlohmann::json expected;
        expected["version"] = m.getVersion();
        expected["packageUrl"] = m.getPackageUrl();
        expected["remoteManifestUrl"] = m.getManifestFileUrl();
        expected["remoteVersionUrl"] = m.getVersionFileUrl();
        expected["searchPaths"] = m.getSearchPaths();
        // The flag, like an asset's download state below, is left out when unset, not written as
        // false or 0.
        if (m.isUpdating()) expected["updating"] = true;
        // Must start as an object: with no assets a plain json value would be written as null, not
        // {}.
        nlohmann::json assets = nlohmann::json::object();
        for (const auto& [key, a] : m.getAssets()) {
            nlohmann::json entry = {{"md5", a.md5}, {"path", a.path}, {"size", a.size}};
            if (a.downloadState != DownloadState::UNMARKED) entry["downloadState"] = static_cast<int>(a.downloadState);
            assets[key] = entry;
        }
        expected["assets"] = assets;
        EXPECT_EQ(lhtest::readFile(path), expected.dump());

        Manifest back;
        ASSERT_TRUE(back.parseFile(path));
        EXPECT_EQ(back.getVersion(), m.getVersion());
        EXPECT_EQ(back.getAssets().size(), m.getAssets().size());
    }
}

}  // namespace
