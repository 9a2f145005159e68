#pragma once
// The main bundle: the app's resource folder and its Info.plist dictionary.
// Resource lookup by name, type and folder; read-only, safe from any thread.

#include <mutex>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace fnd {

class Bundle {
public:
    static Bundle& mainBundle();

    std::string bundlePath() const;
    std::string resourcePath() const;  // the same folder as bundlePath on this platform
    // Path of an existing file (or folder) "name.type" in the folder, or nullopt.
    // An empty type means the name has no extension.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type = "",
                                               const std::string& directory = "") const;
    const Value& infoDictionary() const;  // an empty dictionary without a readable Info.plist
    Value objectForInfoDictionaryKey(const std::string& key) const;
    std::string bundleIdentifier() const;

    // ---- test control: re-read after the environment's bundle path changed ----
    void reload();

private:
    Bundle();
    mutable std::mutex m_;
    std::string path_;
    Value info_;
};

}  // namespace fnd
