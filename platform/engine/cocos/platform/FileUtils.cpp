/*
 * Turns file names into full paths through an ordered list of folders and reads whole files from
 * there. Both readers go through fullPathForFilename, where the first folder holding the file
 * wins. The mutex guards only the folder list; lookups work on a copy, so no disk access happens
 * under it.
 */
#include "engine/cocos/platform/FileUtils.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/TestReset.h"

namespace cc {
namespace fs = std::filesystem;

namespace {
// Order matters: a file in data/ hides one of the same name in Resources/ or, by the empty entry,
// in the bundle root.
constexpr const char* kDefaultSearchFolders[] = {"data/", "Resources/", ""};

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string bundleRoot() { return withSlash(fnd::Bundle::mainBundle().bundlePath()); }

// The error_code form reports a missing or unreadable path as false instead of throwing; a folder
// is false too.
bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}
}  // namespace

FileUtils* FileUtils::getInstance() {
    static FileUtils* instance = new FileUtils();  // lives for the process
    return instance;
}

std::string FileUtils::getWritablePath() const { return fnd::Environment::documentsPath() + "/"; }

// The caller holds _mutex, which must not be locked again here. A list that was set counts even
// when empty; the defaults are used only while none is set.
std::vector<std::string> FileUtils::searchPathsLocked() const {
    if (_searchPaths) return *_searchPaths;
    std::vector<std::string> paths;
    std::string root = bundleRoot();
    for (const char* folder : kDefaultSearchFolders) paths.push_back(root + folder);
    return paths;
}

std::vector<std::string> FileUtils::getSearchPaths() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return searchPathsLocked();
}

void FileUtils::setSearchPaths(const std::vector<std::string>& searchPaths) {
    std::vector<std::string> paths;
    paths.reserve(searchPaths.size());
    for (const auto& p : searchPaths) {
        // With the root "/app/", "res" becomes "/app/res/" and an empty entry becomes "/app/".
        if (p.empty() || p.front() != '/') paths.push_back(withSlash(bundleRoot() + p));
        else paths.push_back(withSlash(p));
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _searchPaths = std::move(paths);
}

void FileUtils::resetSearchPaths() {
    std::lock_guard<std::mutex> lock(_mutex);
    _searchPaths.reset();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Engine, "FileUtils", [] {
    FileUtils::getInstance()->resetSearchPaths();
});

std::string FileUtils::fullPathForFilename(const std::string& filename) const {
    if (filename.empty()) return "";
    // An absolute name bypasses the search folders.
    if (filename.front() == '/') return isRegularFile(filename) ? filename : "";
    for (const auto& folder : getSearchPaths()) {
        std::string candidate = folder + filename;
        if (isRegularFile(candidate)) return candidate;
    }
    return "";
}

bool FileUtils::isFileExist(const std::string& filename) const { return !fullPathForFilename(filename).empty(); }

std::string FileUtils::getStringFromFile(const std::string& filename) const {
    std::string path = fullPathForFilename(filename);
    if (path.empty()) return "";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file also gives "", so callers that must tell it from a missing one need
    // isFileExist.
    return ss.str();
}

std::vector<uint8_t> FileUtils::getDataFromFile(const std::string& filename) const {
    std::string text = getStringFromFile(filename);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace cc
