#pragma once
// AtomicFile: the one way the program replaces the content of a file (user defaults, the
// keychain store, manifests, FileManager::writeAtomically). The bytes go to a fresh temporary
// file in the destination's folder, made exclusively and never through an existing name or a
// symbolic link; every write and the close are checked and the file is synced before it is
// renamed over the destination. On any failure the temporary file is removed, the old file
// stays as it was, one log line names the path and the reason, and the caller gets false.
//
// Any thread; no state of its own beyond the test controls (guarded by a lock).

#include <sys/types.h>

#include <string>
#include <string_view>

namespace fnd {

class AtomicFile {
public:
    // Replaces the file at path with the bytes (mode: as for open(2), before the umask).
    static bool write(const std::string& path, std::string_view bytes, mode_t mode = 0666,
                      std::string* error = nullptr);

    // ---- test controls ----
    // The steps a write goes through, in order.
    enum class Step { Create, Write, Sync, Close, Rename };
    // Every later write fails at the step with the error number (as a full disk would give
    // ENOSPC at Write); a Write failure comes after half of the bytes have been written.
    static void failAt(Step step, int errorNumber);
    // Back to normal writes.
    static void reset();
};

}  // namespace fnd
