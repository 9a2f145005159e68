/*
 * Keeps the app's settings in a dictionary that is read from its file on first use and written
 * back whole on each change. The public methods that touch the dictionary take the mutex and call
 * loadLocked first; the methods ending in Locked expect the mutex to be held already.
 */
#include "foundation/UserDefaults.h"

#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"

#include <filesystem>

namespace fnd {
namespace {
constexpr const char* kUnreadableSuffix = ".unreadable";
constexpr const char* kMovedAside = "UserDefaults: the defaults file does not read as a dictionary; kept aside as ";
constexpr const char* kNotMovedAside = "UserDefaults: the unreadable defaults file could not be kept aside: ";
}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static UserDefaults* d = new UserDefaults();
    return *d;
}

std::string UserDefaults::filePath() {
    std::string id = Bundle::mainBundle().bundleIdentifier();
    if (id.empty()) id = "lanternhall";
    return Environment::preferencesPath() + "/" + id + ".plist";
}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    // Set before reading, so a failed read is not tried again until reload().
    loaded_ = true;
    std::string path = filePath();
    auto v = readPlistFile(path);
    if (v && v->isDictionary()) {
        values_ = *v->dictionary();
        return;
    }
    values_ = Dictionary{};
    // A file that is there but gives no dictionary (unreadable, nested too deep) is kept
    // aside before the first write replaces it.
    std::error_code ec;
    // readPlistFile answers alike for a missing and an unreadable file; a missing one is normal
    // and ends here without a log line.
    if (!std::filesystem::exists(path, ec)) return;
    std::string aside = path + kUnreadableSuffix;
    std::filesystem::rename(path, aside, ec);
    if (ec) NSLog(kNotMovedAside + path + ": " + ec.message());
    else NSLog(kMovedAside + aside);
}

bool UserDefaults::saveLocked() { return writeXMLPlistFile(Value(values_), filePath()); }

Value UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_);
    loadLocked();
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

std::string UserDefaults::stringForKey(const std::string& key) { return objectForKey(key).stringOr(""); }

void UserDefaults::setObject(const std::string& key, const Value& value) {
    std::lock_guard<std::mutex> lock(m_);
    // Must come before the change: saving without loading would replace the stored file with this
    // one key.
    loadLocked();
    if (value.isNull()) values_.erase(key);
    else values_[key] = value;
    saveLocked();
}

// Takes no lock itself, since setObject locks the same non-recursive mutex.
void UserDefaults::removeObjectForKey(const std::string& key) { setObject(key, Value()); }

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(m_);
    loadLocked();
    return saveLocked();
}

void UserDefaults::reload() {
    std::lock_guard<std::mutex> lock(m_);
    // The file is left alone; the next access reads it again.
    loaded_ = false;
    values_.clear();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Foundation, "UserDefaults", [] {
    UserDefaults::standardUserDefaults().reload();
});

}  // namespace fnd
