#pragma once
// The standard user defaults: a dictionary persisted as an XML property list at
// Library/Preferences/<bundle identifier>.plist in the app's container. Every change is
// written through at once (atomically). A file that is there but does not read as a
// dictionary (damaged, or nested too deep) is renamed to "<name>.plist.unreadable" when the
// defaults are first used, and the defaults start empty. Thread-safe.

#include <mutex>
#include <string>

#include "foundation/Value.h"

namespace fnd {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();

    Value objectForKey(const std::string& key);  // null when absent
    std::string stringForKey(const std::string& key);  // "" when absent or not a text
    void setObject(const std::string& key, const Value& value);  // a null value removes the key
    void removeObjectForKey(const std::string& key);
    bool synchronize();

    std::string filePath();

    // ---- test control: forget what was loaded, re-read from the container on next use ----
    void reload();

private:
    void loadLocked();
    bool saveLocked();
    std::mutex m_;
    bool loaded_ = false;
    Dictionary values_;
};

}  // namespace fnd
