// The shipped bundle (resources/) holds what the app looks up in it: every text key the
// native code asks for in each shipped language, the bundle picture of the animated-image
// frames and the identity kit's look-and-feel archive.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "foundation/Bundle.h"
#include "photos/CGImageSource.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

const std::string kSource = LH_SOURCE_DIR;
const std::string kResources = kSource + "/resources";

// The text keys the app's code asks for: its constants named k...TextKey.
std::set<std::string> textKeysInCode() {
    const std::regex constant(R"re(constexpr const char\* k\w+TextKey = "([^"]+)")re");
    std::set<std::string> keys;
    for (const char* folder : {"app", "services", "webgame"}) {
        if (!fs::is_directory(kSource + "/" + folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(kSource + "/" + folder)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            const std::string text = lhtest::readFile(entry.path().string());
            for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it) keys.insert((*it)[1]);
        }
    }
    return keys;
}

std::vector<std::string> shippedLanguages() {
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(kResources))
        if (entry.is_directory() && entry.path().extension() == ".lproj") folders.push_back(entry.path().string());
    return folders;
}
}  // namespace

TEST(BundleResourcesTest, EveryTextKeyTheCodeAsksForHasATextInEachShippedLanguage) {
    const auto keys = textKeysInCode();
    ASSERT_GE(keys.size(), 12u) << "the scan found too few keys to be reading the code";
    const auto languages = shippedLanguages();
    ASSERT_FALSE(languages.empty());
    for (const auto& folder : languages) {
        SCOPED_TRACE(folder);
        auto table = fnd::Bundle::parseStringsTable(lhtest::readFile(folder + "/Localizable.strings"));
        ASSERT_TRUE(table) << "Localizable.strings does not parse";
        for (const auto& key : keys) {
            auto it = table->find(key);
            ASSERT_NE(it, table->end()) << key;
            ASSERT_TRUE(it->second.isString()) << key;
            EXPECT_FALSE(it->second.string()->empty()) << key;
            EXPECT_NE(*it->second.string(), key) << key;
        }
    }
}

TEST(BundleResourcesTest, TheBundlePictureIsAnAnimatedGIFAndTheLookAndFeelArchiveAZip) {
    auto gif = photos::CGImageSource::createWithData(lhtest::readFile(kResources + "/loginImage.gif"));
    ASSERT_GE(gif->count(), 2u);
    for (size_t i = 0; i < gif->count(); ++i) {
        EXPECT_TRUE(gif->createImageAtIndex(i)) << i;
        EXPECT_TRUE(gif->copyPropertiesAtIndex(i)[photos::kCGImagePropertyGIFDictionary]
                        [photos::kCGImagePropertyGIFUnclampedDelayTime].isNumber()) << i;
    }
    const std::string zip = lhtest::readFile(kResources + "/UIConfig.zip");
    ASSERT_GE(zip.size(), 22u);
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04"));  // a local file header first
    EXPECT_NE(zip.find(std::string("PK\x05\x06")), std::string::npos);  // and the end of the central directory
}
