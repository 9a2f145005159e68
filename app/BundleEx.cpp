/*
 * Makes the app's texts follow a language code kept in the user defaults. A hook installed before
 * main sends lookups to localizedStringForKey, which reads the stored code afresh each time, so a
 * new choice works from the next lookup without a restart.
 */
#include "app/BundleEx.h"

#include <mutex>

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"

namespace {
constexpr const char* kAppLanguagesKey = "AppLanguagesKey";
constexpr const char* kDefaultLanguage = "en";
constexpr const char* kLanguageFolderType = "lproj";
constexpr const char* kNotATextLog = "setLanguage: the language code is not a text; the earlier choice stays";
constexpr const char* kNotAFolderLog = "setLanguage: the language code is not a plain folder name; the earlier choice stays: ";

// The class change happens while the app's classes load, before main.
[[maybe_unused]] const bool g_loaded = (BundleEx::load(), true);
}  // namespace

void BundleEx::load() {
    static std::once_flag once;
    std::call_once(once, [] { fnd::Bundle::setLocalizationRedirect(&BundleEx::localizedStringForKey); });
}

bool BundleEx::isPlainFolderName(const std::string& code) {
    // The length 3 matters: built from the pointer alone, the string would end at its zero byte,
    // and a code containing that byte would pass.
    return !code.empty() && code != "." && code != ".." && code.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// An empty text is stored without the folder test; lookups then use the system's choice, whereas
// null returns them to "en". Both refusals leave before the synchronise, as nothing has changed.
void BundleEx::setLanguage(const fnd::Value& code) {
    auto& defaults = fnd::UserDefaults::standardUserDefaults();
    if (code.isNull()) {
        defaults.removeObjectForKey(kAppLanguagesKey);
    } else if (!code.isString()) {
        fnd::NSLog(kNotATextLog);
        return;
    } else if (!code.string()->empty() && !isPlainFolderName(*code.string())) {
        fnd::NSLog(kNotAFolderLog + *code.string());
        return;
    } else {
        defaults.setObject(kAppLanguagesKey, code);
    }
    defaults.synchronize();
}

std::string BundleEx::localizedStringForKey(const fnd::Bundle& bundle, const std::string& key, const std::string& value,
                                            const std::string& table) {
    fnd::Value stored = fnd::UserDefaults::standardUserDefaults().objectForKey(kAppLanguagesKey);
    // Only a text that names one folder can choose one; anything else stored (by an older
    // build or by hand) is treated as a code without a folder.
    std::string code = stored.isNull() ? kDefaultLanguage : stored.stringOr("");
    if (isPlainFolderName(code)) {
        if (auto folder = bundle.pathForResource(code, kLanguageFolderType))
            return fnd::Bundle::localizedStringInFolder(*folder, key, value, table);
    }
    return bundle.systemLocalizedStringForKey(key, value, table);
}
