#pragma once
// The keychain's item calls for generic-password items: add, search (copy matching) and
// delete, with attribute dictionaries as the platform takes them. Items are kept in the
// home folder at Library/Keychains/keychain.plist, outside the app's user defaults, and
// every change is written through at once (atomically; a change that cannot be written is
// not made and answers errSecIO). Any thread; the store is guarded by a lock.
//
// Each call is recorded in fnd::Trace ("security.keychain: <call>") so that a test can see
// whether the keychain was read or written; test controls make the calls fail.

#include <cstdint>
#include <string>

#include "foundation/Value.h"

namespace sec {

using OSStatus = int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecIO = -36;  // the store could not be written; it keeps its former items
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// Attribute and search keys, and their values.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";

// Adds an item of the class with the attributes and value data given; errSecDuplicateItem
// when an item of that class, account and service exists.
OSStatus SecItemAdd(const fnd::Dictionary& attributes);
// Finds the first item whose attributes equal those of the query. With kSecReturnData true
// the result is the item's data (null for an item stored without data); errSecItemNotFound
// when nothing matches.
OSStatus SecItemCopyMatching(const fnd::Dictionary& query, fnd::Value* result);
// Deletes every matching item; errSecItemNotFound when nothing matches.
OSStatus SecItemDelete(const fnd::Dictionary& query);

// ---- test controls ----
class Keychain {
public:
    // Every later add / search answers this status without touching the items (success
    // restores the normal behaviour).
    static void setAddStatus(OSStatus status);
    static void setCopyMatchingStatus(OSStatus status);
    // Forgets what was loaded and the forced statuses; the items are re-read from the file
    // on next use.
    static void reload();
    static std::string filePath();
};

}  // namespace sec
