#pragma once
// File manager operations on real files. Thread-safe (no state of its own).

#include <optional>
#include <string>
#include <vector>

namespace fnd {

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories) const;
    // Copies a file. Fails when anything exists at the destination. The copy is written
    // under a temporary name in the destination's folder and renamed into place, so a
    // failed or interrupted copy never leaves a partial file at the destination.
    bool copyItemAtPath(const std::string& source, const std::string& destination) const;
    bool removeItemAtPath(const std::string& path) const;
    std::optional<std::string> contentsAtPath(const std::string& path) const;
    // Replaces the file through the one atomic writer (AtomicFile): false, and the old file
    // as it was, when any step fails.
    bool writeAtomically(const std::string& path, const std::string& bytes) const;
    std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path) const;  // names, sorted
};

}  // namespace fnd
