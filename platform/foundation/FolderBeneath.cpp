/*
 * The walk holds one folder descriptor at a time and opens the next component relative to it, so a
 * folder renamed or swapped higher up cannot redirect the steps that follow. The two helpers below
 * work on path text, one splitting it and one checking its prefixes for links.
 */
#include "foundation/FolderBeneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fnd {
namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

int openFolderBeneath(const std::string& root, const std::string& relative, bool create) {
    // Trailing slashes are dropped because "dir/" would make the system follow a link in the last
    // component despite O_NOFOLLOW.
    std::string top = root;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (create) ::mkdir(top.c_str(), 0777);
    int fd = ::open(top.c_str(), kFolderFlags);
    if (fd < 0) return -1;
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? relative.size() : slash + 1;
        // Empty and "." parts are skipped, so "a//b/./c" opens a, b and c.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            ::close(fd);
            errno = EACCES;
            return -1;
        }
        int next = ::openat(fd, part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because someone else may have made the folder since the failed
            // open; the openat that follows decides whether it is usable.
            if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
                int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            next = ::openat(fd, part.c_str(), kFolderFlags);
        }
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
    }
    return fd;
}

void splitRelativePath(const std::string& relative, std::string* folder, std::string* name) {
    size_t slash = relative.rfind('/');
    *folder = slash == std::string::npos ? "" : relative.substr(0, slash);
    *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
}

bool passesThroughLink(const std::string& root, const std::string& path) {
    if (path.compare(0, root.size(), root) != 0) return false;
    size_t at = root.size();
    while (at < path.size()) {
        size_t slash = path.find('/', at + 1);
        // With root "/r" and path "/r/a/b" the prefixes tested are "/r/a" and then "/r/a/b". In
        // the last round slash is npos, which makes substr return the whole path.
        std::string prefix = path.substr(0, slash);
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
        if (slash == std::string::npos) break;
        at = slash;
    }
    return false;
}

}  // namespace fnd
