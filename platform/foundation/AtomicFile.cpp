#include "foundation/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Random.h"

namespace fnd {
namespace {
constexpr const char* kLogCannotWrite = "cannot write the file ";
constexpr const char* kLogRemovedLeftover = "removed the temporary file of an unfinished write: ";
constexpr const char* kTempMark = ".tmp-";
constexpr int kCreateAttempts = 16;
constexpr size_t kSuffixDigits = 12;
// A temporary file of the earlier form (no writer named in it) is taken as left over once it
// has not changed for this long: no write takes anywhere near it.
constexpr time_t kUnnamedWriterAge = 10 * 60;

struct Failure {
    std::mutex m;
    std::optional<AtomicFile::Step> step;
    int errorNumber = 0;
};

Failure& failure() {
    // Allocated once and not freed, so it stays usable while static objects are being destroyed.
    static auto* f = new Failure();
    return *f;
}

// The error number a test asks this step to fail with, 0 for none.
int forcedFailure(AtomicFile::Step step) {
    Failure& f = failure();
    std::lock_guard<std::mutex> lock(f.m);
    // An empty step compares unequal to every step, which gives 0.
    return f.step == step ? f.errorNumber : 0;
}

// The writer's own end of a temporary name: kSuffixDigits hexadecimal digits.
std::string hexSuffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    uint64_t r = randomNumber();
    for (size_t i = 0; i < kSuffixDigits; ++i, r >>= 4) s += kHex[r & 0xF];
    return s;
}

bool allOf(std::string_view s, const char* chars) {
    return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// A name the writer gives its temporary files: ".<name>.tmp-<pid>-<12 hex>", or the earlier
// ".<name>.tmp-<12 hex>" (then *pid is 0). False for any other name.
bool isTemporaryName(std::string_view file, pid_t* pid) {
    if (file.size() < 2 || file[0] != '.') return false;
    size_t mark = file.rfind(kTempMark);
    if (mark == std::string_view::npos || mark < 2) return false;
    std::string_view tail = file.substr(mark + std::strlen(kTempMark));
    size_t dash = tail.find('-');
    std::string_view digits = dash == std::string_view::npos ? std::string_view() : tail.substr(0, dash);
    std::string_view random = dash == std::string_view::npos ? tail : tail.substr(dash + 1);
    if (random.size() != kSuffixDigits || !allOf(random, "0123456789abcdef")) return false;
    *pid = 0;
    if (dash == std::string_view::npos) return true;
    if (!allOf(digits, "0123456789") || digits.size() > 9) return false;
    *pid = static_cast<pid_t>(std::stol(std::string(digits)));
    return *pid > 0;
}

bool processIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

struct Swept {
    std::mutex m;
    std::set<std::string> folders;
};

Swept& swept() {
    static auto* s = new Swept();
    return *s;
}

// Sweeps the folder the first time this process writes into it.
void sweepOnce(const std::string& folder) {
    Swept& s = swept();
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (!s.folders.insert(folder).second) return;
    }
    AtomicFile::removeLeftovers(folder);
}

bool writeAll(int fd, std::string_view bytes, int* err) {
    size_t limit = bytes.size();
    int forced = forcedFailure(AtomicFile::Step::Write);
    // A forced failure still writes the first half: of 10 bytes, 5 reach the file before the error
    // is reported.
    if (forced) limit = bytes.size() / 2;
    size_t done = 0;
    while (done < limit) {
        ssize_t n = ::write(fd, bytes.data() + done, limit - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as EIO, otherwise the loop could spin without progress.
        if (n <= 0) {
            *err = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (forced) {
        *err = forced;
        return false;
    }
    return true;
}
}  // namespace

bool AtomicFile::write(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
    auto fail = [&](const char* what, int err, const std::string& temp) {
        if (!temp.empty()) ::unlink(temp.c_str());
        std::string reason = std::string(what) + ": " + std::strerror(err);
        fnd::NSLog(kLogCannotWrite + path + " (" + reason + ")");
        if (error) *error = reason;
        return false;
    };
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail("create", EISDIR, "");

    std::string temp;
    int fd = -1;
    if (int forced = forcedFailure(Step::Create)) return fail("create", forced, "");
    sweepOnce(withoutTrailingSlash(folder));
    // The name carries the writer's process, and the writer holds a lock on the file until it
    // is closed: a later launch removes only what no live writer holds.
    const std::string prefix = folder + "." + name + kTempMark + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
        temp = prefix + hexSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail("create", errno, "");
    }
    if (fd < 0) return fail("create", EEXIST, "");
    ::flock(fd, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it

    int err = 0;
    if (!writeAll(fd, bytes, &err)) {
        ::close(fd);
        return fail("write", err, temp);
    }
    err = forcedFailure(Step::Sync);
    if (err || ::fsync(fd) != 0) {
        if (!err) err = errno;
        ::close(fd);
        return fail("sync", err, temp);
    }
    err = forcedFailure(Step::Close);
    if (::close(fd) != 0 && !err) err = errno;
    if (err) return fail("close", err, temp);
    err = forcedFailure(Step::Rename);
    if (err || ::rename(temp.c_str(), path.c_str()) != 0) return fail("rename", err ? err : errno, temp);

    // Make the rename itself last; a failure here leaves the new file in place all the same.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

size_t AtomicFile::removeLeftovers(const std::string& folderPath) {
    const std::string folder = withoutTrailingSlash(folderPath);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    const pid_t self = ::getpid();
    const time_t now = ::time(nullptr);
    std::vector<std::string> removed;
    while (dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        pid_t pid = 0;
        if (!isTemporaryName(file, &pid)) continue;
        if (pid == self || (pid != 0 && !processIsGone(pid))) continue;  // its writer may still be at work
        struct stat st {};
        if (::fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (pid == 0 && now - st.st_mtime < kUnnamedWriterAge) continue;
        int fd = ::openat(dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // Held by a writer (one in another process namespace, say): not ours to take.
        bool free = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free && ::unlinkat(dirFd, file.c_str(), 0) == 0) removed.push_back(file);
        ::close(fd);
    }
    ::closedir(dir);
    for (const auto& file : removed) fnd::NSLog(kLogRemovedLeftover + folder + "/" + file);
    return removed.size();
}

void AtomicFile::failAt(Step step, int errorNumber) {
    Failure& f = failure();
    std::lock_guard<std::mutex> lock(f.m);
    f.step = step;
    f.errorNumber = errorNumber;
}

void AtomicFile::reset() {
    Failure& f = failure();
    std::lock_guard<std::mutex> lock(f.m);
    f.step.reset();
    f.errorNumber = 0;
    Swept& s = swept();
    std::lock_guard<std::mutex> sweptLock(s.m);
    s.folders.clear();
}

}  // namespace fnd
