/*
 * Makes a size-limited tmpfs on a new folder and can use up its space and give it back. The
 * constructor stops quietly at the first step that fails, so mounted() must be checked before
 * fill, which would otherwise write to the ordinary disk.
 */
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace lhtest {
namespace {
constexpr const char* kFiller = "/.filler";
}

SmallDisk::SmallDisk(size_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lh-disk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    // Set before mounting, so the destructor removes the folder even when the mount fails.
    path_ = pattern;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // A lazy unmount works even while files on the disk are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

bool SmallDisk::fill() {
    int fd = ::open((path_ + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    bool full = false;
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < static_cast<ssize_t>(block.size())) {
            // A partial block: the rest fills the last bytes, then the next write fails.
            if (n > 0) continue;
            // Any other write error ends the loop as well, but does not count as full.
            full = errno == ENOSPC;
            break;
        }
    }
    // Small writes fill the last few bytes a block would not.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    return full;
}

void SmallDisk::freeUp() { ::unlink((path_ + kFiller).c_str()); }

}  // namespace lhtest
