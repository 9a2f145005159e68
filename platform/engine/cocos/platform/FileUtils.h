#pragma once
// The engine's file utilities: the writable path and the ordered search paths through which
// every script and asset is found. One instance for the process; thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cc {

class FileUtils {
public:
    static FileUtils* getInstance();

    // The app's Documents folder followed by "/".
    std::string getWritablePath() const;

    // The search paths in lookup order. Until set: the bundle's "data/", "Resources/" and
    // its root, resolved inside the app bundle. Each entry ends with "/".
    std::vector<std::string> getSearchPaths() const;
    // Replaces the list; an entry without a trailing "/" gets one, and a relative entry is
    // read inside the app bundle.
    void setSearchPaths(const std::vector<std::string>& searchPaths);

    // The first existing file: an absolute path as is, otherwise the name under each search
    // path in order; "" when none exists.
    std::string fullPathForFilename(const std::string& filename) const;
    bool isFileExist(const std::string& filename) const;
    // The file's contents; empty when it is missing or unreadable.
    std::string getStringFromFile(const std::string& filename) const;
    std::vector<uint8_t> getDataFromFile(const std::string& filename) const;

    // ---- test control: back to the default search paths ----
    void resetSearchPaths();

private:
    FileUtils() = default;
    std::vector<std::string> searchPathsLocked() const;

    mutable std::mutex _mutex;
    std::optional<std::vector<std::string>> _searchPaths;  // unset: the bundle's defaults
};

}  // namespace cc
