#include "services/UDIDUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <random>
#include <string_view>

#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "foundation/UserDefaults.h"
#include "foundation/Utf8.h"
#include "security/Keychain.h"

namespace {
constexpr const char* kKeychainSaved = "Keychain存储成功";
constexpr const char* kLogNotKept =
    "UDIDUtil: neither the keychain nor the user defaults could keep the device identifier; a new one is made at the next launch";

// A new random (version 4) UUID in its usual text form, upper-case hexadecimal digits in
// groups of 8, 4, 4, 4 and 12.
std::string newUUIDString() {
    std::random_device device;
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // One 32-bit draw fills four bytes, lowest byte first, so four draws fill all sixteen.
        uint32_t r = device();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
    // The low four bits stay random: 0xAB becomes 0x4B, so the third group always begins with 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Six bits stay random and the top two become 10: 0xFF becomes 0xBF, so the fourth group
    // begins with 8, 9, A or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

bool isUtf8(std::string_view text) {
    // The loop has no step of its own because decode moves i past what it read.
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        // A replacement character read from one byte marks a broken sequence; a real one takes three.
        if (fnd::utf8::decode(text, i) == U'\uFFFD' && i - start != 3) return false;
    }
    return true;
}

}  // namespace

UDIDUtil& UDIDUtil::shared() {
    static UDIDUtil* instance = new UDIDUtil();  // made once, never released
    return *instance;
}

std::string UDIDUtil::getUDID() {
    std::lock_guard<std::mutex> lock(m_);
    if (!udid_.empty()) return udid_;
    if (std::string stored = fromUserDefaults(); !stored.empty()) {
        udid_ = stored;
        return udid_;
    }
    if (std::string kept = fromKeychain(); !kept.empty()) {
        udid_ = kept;
        saveToUserDefaults(udid_);
        return udid_;
    }
    udid_ = fnd::ascii::lower(newUUIDString());
    bool inKeychain = saveToKeychain(udid_);
    bool inDefaults = saveToUserDefaults(udid_);
    if (!inKeychain && !inDefaults) fnd::NSLog(kLogNotKept);
    return udid_;
}

// An empty text counts as no identifier, so that an empty value is never handed out.
std::string UDIDUtil::fromUserDefaults() {
    return fnd::UserDefaults::standardUserDefaults().objectForKey(userDefaultsKey).stringOr("");
}

std::string UDIDUtil::fromKeychain() {
    fnd::Dictionary query{{sec::kSecClass, sec::kSecClassGenericPassword},
                          {sec::kSecAttrAccount, keychainAccount},
                          {sec::kSecAttrService, keychainServer},
                          {sec::kSecReturnData, true},
                          {sec::kSecMatchLimit, sec::kSecMatchLimitOne}};
    fnd::Value result;
    if (sec::SecItemCopyMatching(query, &result) != sec::errSecSuccess || !result.data()) return "";
    const auto& bytes = result.data()->bytes;
    std::string text(bytes.begin(), bytes.end());
    // Broken bytes count as no identifier, so getUDID goes on to make a new one.
    if (!isUtf8(text)) return "";
    return text;
}

bool UDIDUtil::saveToKeychain(const std::string& udid) {
    fnd::Dictionary item{{sec::kSecClass, sec::kSecClassGenericPassword},
                         {sec::kSecAttrAccount, keychainAccount},
                         {sec::kSecAttrService, keychainServer},
                         {sec::kSecValueData, fnd::Data{std::vector<uint8_t>(udid.begin(), udid.end())}}};
    // Adding an item whose class, account and service already exist fails as a duplicate, so the
    // old one goes first. The result is ignored because having nothing to delete is normal.
    sec::SecItemDelete(fnd::Dictionary{{sec::kSecClass, sec::kSecClassGenericPassword},
                                       {sec::kSecAttrAccount, keychainAccount},
                                       {sec::kSecAttrService, keychainServer}});
    if (sec::SecItemAdd(item) != sec::errSecSuccess) return false;
    std::printf("%s\n", kKeychainSaved);
    std::fflush(stdout);
    return true;
}

bool UDIDUtil::saveToUserDefaults(const std::string& udid) {
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    defaults.setObject(userDefaultsKey, fnd::Value(udid));
    return defaults.synchronize();
}

void UDIDUtil::forgetForTesting() {
    std::lock_guard<std::mutex> lock(m_);
    udid_.clear();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "UDIDUtil", [] {
    UDIDUtil::shared().forgetForTesting();
});
