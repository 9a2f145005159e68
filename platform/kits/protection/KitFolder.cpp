#include "kits/protection/KitFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "foundation/Log.h"
#include "kits/protection/LocalProxy.h"

namespace protection {
namespace {

constexpr const char* kFolderPrefix = "lh-protection-";
constexpr const char* kLockName = "owner.lock";
// The lock file is made and locked under this name, then renamed: a folder's "owner.lock" is
// locked from the moment it has that name, so a program that finds it unlocked knows its
// owner has ended.
constexpr const char* kLockNameWhileMade = "owner.lock.new";

void logFailure(const std::string& what, const std::string& path) {
    fnd::NSLog("protection kit: " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

int KitFolder::removeLeftovers(const std::string& parent) {
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        std::error_code statusError;
        if (!std::filesystem::is_directory(entry.symlink_status(statusError)) || statusError) continue;
        const std::string folder = entry.path().string();
        int fd = open((folder + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // no lock file: not known to be left over
        struct stat st {};
        bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
        // Removed while the lock is held here, so that no other program takes the lock
        // meanwhile and thinks the folder is still in use or empty.
        if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            LocalProxy::removeLeftoversOf(folder);
            std::error_code removeError;
            std::filesystem::remove_all(folder, removeError);
            if (removeError) fnd::NSLog("protection kit: could not remove the folder " + folder + " left by an ended program: " + removeError.message());
            else ++removed;
        }
        close(fd);
    }
    return removed;
}

std::unique_ptr<KitFolder> KitFolder::make(const std::string& parent) {
    removeLeftovers(parent);
    std::string path = parent + "/" + kFolderPrefix + "XXXXXX";
    if (!mkdtemp(path.data())) {
        logFailure("could not make a folder in", parent);
        return nullptr;
    }
    const std::string madeName = path + "/" + kLockNameWhileMade;
    int fd = open(madeName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0;
    if (ok) {
        // The owner's pid, for a person looking at the folder.
        std::string pid = std::to_string(getpid()) + "\n";
        ok = write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size()) &&
             rename(madeName.c_str(), (path + "/" + kLockName).c_str()) == 0;
    }
    if (!ok) {
        logFailure("could not lock the folder", path);
        if (fd >= 0) close(fd);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        return nullptr;
    }
    return std::unique_ptr<KitFolder>(new KitFolder(std::move(path), fd));
}

KitFolder::~KitFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) fnd::NSLog("protection kit: could not remove the folder " + path_ + ": " + ec.message());
    close(lockFd_);  // last: until the folder is gone nobody else takes it for left over
}

}  // namespace protection
