#pragma once
// The protection kit's folder in the temporary directory ("lh-protection-" and six more
// characters), which holds its proxies' configuration files and logs. Its owner, the program
// that made it, holds a lock on the file "owner.lock" inside for as long as it runs, and
// removes the folder when it ends in order. A program that was killed leaves its folder
// behind, and then nobody holds that lock: such a folder is removed, with what its proxies
// left outside it (LocalProxy::removeLeftoversOf), when the next kit makes its own. A folder whose lock is held (its owner runs) is never touched, nor one without
// the file (being made this instant, or made by a program that keeps no lock), nor anything
// that is not a real folder with a lock file of this user's. One thread at a time.

#include <memory>
#include <string>

namespace protection {

class KitFolder {
public:
    // Removes what ended owners left in parent, then makes a folder of this program's there.
    // Null (with a log line) when it cannot be made.
    static std::unique_ptr<KitFolder> make(const std::string& parent = "/tmp");
    // Removes the folder.
    ~KitFolder();
    KitFolder(const KitFolder&) = delete;
    KitFolder& operator=(const KitFolder&) = delete;

    const std::string& path() const { return path_; }

    // Removes the kit folders in parent whose owners have ended; the number removed.
    static int removeLeftovers(const std::string& parent);

private:
    KitFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}
    std::string path_;
    int lockFd_;
};

}  // namespace protection
