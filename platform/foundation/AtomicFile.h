#pragma once
// AtomicFile: the one way the program replaces the content of a file (user defaults, the
// keychain store, manifests, FileManager::writeAtomically). The bytes go to a fresh temporary
// file in the destination's folder, made exclusively and never through an existing name or a
// symbolic link; every write and the close are checked and the file is synced before it is
// renamed over the destination. On any failure the temporary file is removed, the old file
// stays as it was, one log line names the path and the reason, and the caller gets false.
//
// The temporary file is named ".<name>.tmp-<pid>-<12 hex digits>" after the writing process
// and locked (flock) by it until it is closed. A write killed half-way leaves it behind: the
// first write of a later process into a folder removes what such writes left there (only
// files of this pattern whose process is gone and which no one holds), and the launch sweeps
// the folders of the stored defaults the same way (removeLeftovers).
//
// Any thread; no state beyond the folders swept so far and the test controls (each guarded by
// a lock).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace fnd {

class AtomicFile {
public:
    // Replaces the file at path with the bytes (mode: as for open(2), before the umask).
    static bool write(const std::string& path, std::string_view bytes, mode_t mode = 0666,
                      std::string* error = nullptr);

    // Removes from the folder (not below it) the temporary files that writes of processes now
    // gone left there: names of the writer's pattern whose process has ended, not held by
    // any writer; names of the earlier form without a process (".<name>.tmp-<12 hex>") once
    // they have not changed for ten minutes. Each removal is logged; returns how many.
    static size_t removeLeftovers(const std::string& folder);

    // ---- test controls ----
    // The steps a write goes through, in order.
    enum class Step { Create, Write, Sync, Close, Rename };
    // Every later write fails at the step with the error number (as a full disk would give
    // ENOSPC at Write); a Write failure comes after half of the bytes have been written.
    static void failAt(Step step, int errorNumber);
    // Back to normal writes; folders count as not swept yet, as in a new process.
    static void reset();
};

}  // namespace fnd
