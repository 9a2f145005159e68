#include "foundation/FileManager.h"

#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fnd {
namespace fs = std::filesystem;

namespace {
std::string tempNameBeside(const std::string& destination) {
    static std::atomic<unsigned> counter{0};
    fs::path p(destination);
    return (p.parent_path() / ("." + p.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++)))
        .string();
}
}  // namespace

FileManager& FileManager::defaultManager() {
    static FileManager m;
    return m;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    std::error_code ec;
    auto st = fs::status(path, ec);
    bool exists = !ec && fs::exists(st);
    if (isDirectory) *isDirectory = exists && fs::is_directory(st);
    return exists;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(path, ec);
        return !ec && fs::is_directory(path, ec);
    }
    return fs::create_directory(path, ec) && !ec;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination) const {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return false;
    if (fs::exists(fs::symlink_status(destination, ec))) return false;
    std::string tmp = tempNameBeside(destination);
    if (!fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    // link() refuses to replace an existing destination, unlike rename().
    if (::link(tmp.c_str(), destination.c_str()) != 0) {
        fs::remove(tmp, ec);
        return false;
    }
    fs::remove(tmp, ec);
    return true;
}

bool FileManager::removeItemAtPath(const std::string& path) const {
    std::error_code ec;
    return fs::remove_all(path, ec) > 0 && !ec;
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path) const {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileManager::writeAtomically(const std::string& path, const std::string& bytes) const {
    return AtomicFile::write(path, bytes);
}

std::vector<std::string> FileManager::contentsOfDirectoryAtPath(const std::string& path) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fnd
