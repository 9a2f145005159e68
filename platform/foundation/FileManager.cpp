/*
 * Thin wrappers over the file system turn errors into false, nullopt or an empty list, mostly
 * through error codes. Copying is the long path: the bytes go to a hidden temporary file beside
 * the destination, which gets its final name only after every write and the close have succeeded.
 */
#include "foundation/FileManager.h"

#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fnd {
namespace fs = std::filesystem;

namespace {
// The process id separates running processes and the counter separates calls within one, as in
// ".a.txt.part-4211-0". Staying in the destination's folder keeps both names on one file system,
// which a hard link requires.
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
        // create_directories reports false when nothing had to be made, so success is judged by
        // whether a folder is there now. The branch below differs: a folder that already exists
        // gives false.
        return !ec && fs::is_directory(path, ec);
    }
    return fs::create_directory(path, ec) && !ec;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination) const {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return false;
    // symlink_status looks at the link itself, so a dangling link also counts as something in the
    // way.
    if (fs::exists(fs::symlink_status(destination, ec))) return false;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // The copy is made under a fresh name, exclusively and never through a link.
    std::string tmp;
    int out = -1;
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
        tmp = tempNameBeside(destination);
        out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try with the next counter value; other errors
        // end the loop.
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file and counts as success, while a negative result is a read
            // error.
            ok = n == 0;
            break;
        }
        // write may accept fewer bytes than asked: if 65536 were offered and 4096 taken, the next
        // round starts at offset 4096.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // close comes first in the expression so that it runs even after a failed write. Its own
    // result counts too, since some file systems report write errors only then.
    ok = ::close(out) == 0 && ok;
    // link() refuses to replace an existing destination, unlike rename().
    ok = ok && ::link(tmp.c_str(), destination.c_str()) == 0;
    ::unlink(tmp.c_str());
    return ok;
}

bool FileManager::removeItemAtPath(const std::string& path) const {
    std::error_code ec;
    // A path that does not exist removes nothing and gives false. On an error the count is the
    // largest unsigned value, so the error code must be checked as well.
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
    // A folder that cannot be opened yields an end iterator, and so an empty list.
    for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fnd
