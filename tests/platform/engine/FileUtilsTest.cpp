/*
 * Checks how file names turn into full paths and contents. A lookup walks the search paths in
 * order and the first folder that has the file wins; absolute paths skip that walk. The tests
 * write small files into the fixture's temporary bundle, and into an extra update folder, with
 * contents that name the folder they came from. The search paths live in a singleton, so they are
 * reset between tests and between table rows.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Environment.h"

namespace {

class FileUtilsTest : public enginetest::EngineFixture {
protected:
    // File lookup needs no scripts, so SetUp is told to leave the script engine down.
    FileUtilsTest() { startScriptEngine = false; }
    cc::FileUtils* files = cc::FileUtils::getInstance();
};

TEST_F(FileUtilsTest, WritablePathIsTheDocumentsFolderWithASlash) {
    EXPECT_EQ(files->getWritablePath(), fnd::Environment::documentsPath() + "/");
    EXPECT_EQ(files->getWritablePath(), home.path() + "/Documents/");
}

TEST_F(FileUtilsTest, DefaultSearchPathsAreDataResourcesAndTheBundleRoot) {
    const std::string root = bundle.path() + "/";
    EXPECT_EQ(files->getSearchPaths(), (std::vector<std::string>{root + "data/", root + "Resources/", root}));
}

TEST_F(FileUtilsTest, LookupTriesEachSearchPathInOrder) {
    lhtest::TempDir update("lh-update");
    update.write("both.js", "update");
    bundle.write("data/both.js", "data");
    bundle.write("data/dataonly.js", "data");
    bundle.write("Resources/both.js", "resources");
    bundle.write("Resources/resonly.js", "resources");
    bundle.write("rootonly.js", "root");

    struct Case {
        const char* name;
        bool withUpdateFirst;
        std::string expected;  // contents, "" when not found
    };
    // both.js lies in three folders: by default data/ beats Resources/, and with the update folder
    // in front that copy wins. Files missing from the update folder fall through to the later
    // paths, as rootonly.js does.
    const Case cases[] = {
        {"both.js", false, "data"},       {"both.js", true, "update"},   {"resonly.js", false, "resources"},
        {"rootonly.js", true, "root"},    {"dataonly.js", true, "data"}, {"missing.js", true, ""},
    };
    for (const auto& c : cases) {
        // Without this the update folder of one row would still be in front for the next.
        files->resetSearchPaths();
        if (c.withUpdateFirst) {
            auto paths = files->getSearchPaths();
            paths.insert(paths.begin(), update.path() + "/");
            files->setSearchPaths(paths);
        }
        EXPECT_EQ(files->getStringFromFile(c.name), c.expected) << c.name << " update first: " << c.withUpdateFirst;
        EXPECT_EQ(files->isFileExist(c.name), !c.expected.empty()) << c.name;
        EXPECT_EQ(files->fullPathForFilename(c.name).empty(), c.expected.empty()) << c.name;
    }
}

TEST_F(FileUtilsTest, SearchPathEntriesGetATrailingSlashAndRelativeOnesLieInTheBundle) {
    // "sub" and "sub/" end up as the same path and both stay in the list: duplicates are not
    // merged.
    files->setSearchPaths({"/somewhere/else", "sub", "sub/"});
    EXPECT_EQ(files->getSearchPaths(),
              (std::vector<std::string>{"/somewhere/else/", bundle.path() + "/sub/", bundle.path() + "/sub/"}));
}

TEST_F(FileUtilsTest, AbsolutePathIsTakenAsItIsAndFoldersAreNoFiles) {
    std::string path = bundle.write("x/abs.txt", "abs");
    EXPECT_EQ(files->fullPathForFilename(path), path);
    EXPECT_EQ(files->fullPathForFilename(bundle.path() + "/x/nothing.txt"), "");
    // The folder x exists in the bundle, because the write above made it, but a lookup finds files
    // only.
    EXPECT_EQ(files->fullPathForFilename("x"), "");
    EXPECT_EQ(files->fullPathForFilename(""), "");
    auto data = files->getDataFromFile(path);
    EXPECT_EQ(std::string(data.begin(), data.end()), "abs");
}

}  // namespace
