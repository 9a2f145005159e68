#pragma once
// UDIDUtil: the device identifier that the scripts read through PlatformUtils "getUniq".
// One random identifier (a lower-case UUID text) is made the first time it is asked for and
// kept in the standard user defaults and in one keychain generic-password item; afterwards
// the stored value is handed out, and the keychain copy restores it when the user defaults
// have lost it. One shared instance, made on first use and never released; called on the
// main thread.

#include <mutex>
#include <string>

class UDIDUtil {
public:
    static UDIDUtil& shared();

    // The identifier: from memory, else the user defaults, else the keychain, else new.
    std::string getUDID();

    const std::string userDefaultsKey = "swiv_udid";
    const std::string keychainAccount = "com.swiv.udid.account";
    const std::string keychainServer = "com.swiv.udid.server";

    // ---- test control: forget the identifier held in memory, as a new launch would ----
    void forgetForTesting();

private:
    UDIDUtil() = default;
    std::string fromUserDefaults();
    std::string fromKeychain();
    bool saveToKeychain(const std::string& udid);       // false when the add failed
    bool saveToUserDefaults(const std::string& udid);   // false when the defaults were not written

    std::mutex m_;
    std::string udid_;  // empty while not yet known in this process
};
