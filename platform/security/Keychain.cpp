#include "security/Keychain.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "foundation/Environment.h"
#include "foundation/TestReset.h"
#include "foundation/Trace.h"

namespace sec {
namespace {
constexpr const char* kKeychainFolder = "/Library/Keychains";
constexpr const char* kKeychainFile = "/keychain.plist";
constexpr const char* kTracePrefix = "security.keychain: ";

// The other fields are read and written only with m held. The list in items is meaningful only
// once loaded is true.
struct Store {
    std::mutex m;
    bool loaded = false;
    std::vector<fnd::Dictionary> items;
    OSStatus addStatus = errSecSuccess;
    OSStatus copyStatus = errSecSuccess;
};

Store& store() {
    // Never deleted, so a thread still running while the program exits can use the store and its
    // mutex.
    static auto* s = new Store();
    return *s;
}

// The caller holds s.m. The flag is set before reading, so a file that is absent or not an array
// counts as an empty keychain and is not tried again until reload().
void loadLocked(Store& s) {
    if (s.loaded) return;
    s.loaded = true;
    s.items.clear();
    auto v = fnd::readPlistFile(Keychain::filePath());
    if (!v || !v->isArray()) return;
    for (const auto& item : *v->array()) {
        if (item.isDictionary()) s.items.push_back(*item.dictionary());
    }
}

// False when the items could not be written; the file then keeps its former items.
bool saveLocked(const Store& s) {
    // The folder's error code is not looked at; success or failure is decided by the write below.
    std::error_code ec;
    std::filesystem::create_directories(fnd::Environment::homePath() + kKeychainFolder, ec);
    fnd::Array items;
    for (const auto& item : s.items) items.emplace_back(item);
    return fnd::writeXMLPlistFile(fnd::Value(std::move(items)), Keychain::filePath());
}

// Keys of a query that steer the call rather than name an attribute of the item.
bool isAttributeKey(const std::string& key) {
    return key != kSecReturnData && key != kSecMatchLimit && key != kSecValueData;
}

bool hasSupportedClass(const fnd::Dictionary& d) {
    auto it = d.find(kSecClass);
    return it != d.end() && it->second == fnd::Value(kSecClassGenericPassword);
}

// Every attribute in the query must be present in the item and equal; further attributes of the
// item do not matter. A query of class "genp" and service "s" matches items of any account under
// "s", and one with the class alone matches every generic-password item.
bool matches(const fnd::Dictionary& item, const fnd::Dictionary& query) {
    for (const auto& [key, value] : query) {
        if (!isAttributeKey(key)) continue;
        auto it = item.find(key);
        if (it == item.end() || !(it->second == value)) return false;
    }
    return true;
}

const fnd::Value& member(const fnd::Dictionary& d, const char* key) {
    // A lasting null value, so that a reference can be returned for an absent key.
    static const fnd::Value none;
    auto it = d.find(key);
    return it == d.end() ? none : it->second;
}
}  // namespace

OSStatus SecItemAdd(const fnd::Dictionary& attributes) {
    fnd::Trace::record(std::string(kTracePrefix) + "SecItemAdd");
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.addStatus != errSecSuccess) return s.addStatus;
    if (!hasSupportedClass(attributes)) return errSecParam;
    const fnd::Value& data = member(attributes, kSecValueData);
    // Value data may be left out, but when given it must be of the data kind; a string is refused.
    if (!data.isNull() && !data.data()) return errSecParam;
    loadLocked(s);
    // Value data plays no part in identity: adding account "a", service "s" a second time with
    // different data answers errSecDuplicateItem and leaves the stored data as it was.
    fnd::Dictionary identity{{kSecClass, member(attributes, kSecClass)},
                             {kSecAttrAccount, member(attributes, kSecAttrAccount)},
                             {kSecAttrService, member(attributes, kSecAttrService)}};
    for (const auto& item : s.items) {
        if (matches(item, identity)) return errSecDuplicateItem;
    }
    s.items.push_back(attributes);
    if (!saveLocked(s)) {
        // The lock has been held since the push, so the last item is the one just added.
        s.items.pop_back();
        return errSecIO;
    }
    return errSecSuccess;
}

OSStatus SecItemCopyMatching(const fnd::Dictionary& query, fnd::Value* result) {
    fnd::Trace::record(std::string(kTracePrefix) + "SecItemCopyMatching");
    // Cleared before any return, so a failed search never leaves a former value with the caller.
    if (result) *result = fnd::Value();
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.copyStatus != errSecSuccess) return s.copyStatus;
    if (!hasSupportedClass(query)) return errSecParam;
    loadLocked(s);
    for (const auto& item : s.items) {
        if (!matches(item, query)) continue;
        // Without kSecReturnData the call still succeeds on a match, which makes it a plain test
        // of existence.
        if (result && member(query, kSecReturnData).boolOr(false)) *result = member(item, kSecValueData);
        return errSecSuccess;
    }
    return errSecItemNotFound;
}

OSStatus SecItemDelete(const fnd::Dictionary& query) {
    fnd::Trace::record(std::string(kTracePrefix) + "SecItemDelete");
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.m);
    // The forced statuses cover add and search; a delete goes ahead whatever they are.
    if (!hasSupportedClass(query)) return errSecParam;
    loadLocked(s);
    // The copy serves twice: its size tells whether anything was erased, and it restores both the
    // items and their order when the write fails.
    std::vector<fnd::Dictionary> before = s.items;
    std::erase_if(s.items, [&](const fnd::Dictionary& item) { return matches(item, query); });
    if (s.items.size() == before.size()) return errSecItemNotFound;
    if (!saveLocked(s)) {
        s.items = std::move(before);
        return errSecIO;
    }
    return errSecSuccess;
}

void Keychain::setAddStatus(OSStatus status) {
    std::lock_guard<std::mutex> lock(store().m);
    store().addStatus = status;
}

void Keychain::setCopyMatchingStatus(OSStatus status) {
    std::lock_guard<std::mutex> lock(store().m);
    store().copyStatus = status;
}

void Keychain::reload() {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.m);
    s.loaded = false;
    s.items.clear();
    s.addStatus = errSecSuccess;
    s.copyStatus = errSecSuccess;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "Keychain", [] { Keychain::reload(); });

std::string Keychain::filePath() { return fnd::Environment::homePath() + kKeychainFolder + kKeychainFile; }

}  // namespace sec
