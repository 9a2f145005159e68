/*
 * Replaces a file by filling a randomly named sibling and renaming it over the destination. Each
 * step asks the shared, lock-guarded failure record whether a test wants it to fail, so forced and
 * real errors leave through the same path: the fail lambda, which removes the temporary file, logs
 * and fills in the caller's reason.
 */
#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "foundation/Log.h"

namespace fnd {
namespace {
constexpr const char* kLogCannotWrite = "cannot write the file ";
constexpr int kCreateAttempts = 16;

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

std::string randomSuffix() {
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    uint64_t r = rng();
    for (int i = 0; i < 12; ++i, r >>= 4) s += kHex[r & 0xF];
    return s;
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
    // Takes the error as a number because unlink may overwrite errno. An empty temp means there is
    // nothing to remove.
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
    for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
        temp = folder + "." + name + ".tmp-" + randomSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // A name already taken gets another suffix; other errors end the write at once.
        if (fd < 0 && errno != EEXIST) return fail("create", errno, "");
    }
    if (fd < 0) return fail("create", EEXIST, "");

    int err = 0;
    if (!writeAll(fd, bytes, &err)) {
        ::close(fd);
        return fail("write", err, temp);
    }
    err = forcedFailure(Step::Sync);
    if (err || ::fsync(fd) != 0) {
        // Saved before close, which may change errno.
        if (!err) err = errno;
        ::close(fd);
        return fail("sync", err, temp);
    }
    err = forcedFailure(Step::Close);
    // Closes even when a failure is forced, so the descriptor is released; the forced number takes
    // precedence.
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
}

}  // namespace fnd
