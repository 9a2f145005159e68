#pragma once
// The main bundle: the app's resource folder and its Info.plist dictionary.
// Resource lookup by name, type and folder, and localized texts from the string tables of
// the "<language>.lproj" folders; read-only, safe from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

    // Localized texts. Every lookup on the main bundle goes through localizedStringForKey,
    // which hands it to the installed redirect when there is one and otherwise does the
    // system's lookup. A key the table lacks gives the value, or the key itself when the
    // value is empty; no table name means "Localizable".
    std::string localizedStringForKey(const std::string& key, const std::string& value = "",
                                      const std::string& table = "") const;
    // The system's lookup: the first of the preferred languages, then the development region
    // ("CFBundleDevelopmentRegion", "en" without one), whose folder the bundle has.
    std::string systemLocalizedStringForKey(const std::string& key, const std::string& value = "",
                                            const std::string& table = "") const;
    // The lookup inside one language folder (a bundle made from that folder).
    static std::string localizedStringInFolder(const std::string& folder, const std::string& key,
                                               const std::string& value = "", const std::string& table = "");
    // Reads a string table in the platform's .strings format (UTF-8, or UTF-16 with or without
    // a byte order mark): "key" = "value"; entries with comments. nullopt when any entry does
    // not read.
    static std::optional<Dictionary> parseStringsTable(const std::string& bytes);
    // The same, keeping every entry that reads; the line of each one that does not goes to
    // badLines. A lookup reads each table file once (again when the file changes) and logs
    // the file and line of each entry it skipped.
    static Dictionary parseStringsTable(const std::string& bytes, std::vector<size_t>* badLines);

    using LocalizationRedirect =
        std::function<std::string(const Bundle&, const std::string& key, const std::string& value, const std::string& table)>;
    // Installed once at start by the app's display-language bundle; null removes it.
    static void setLocalizationRedirect(LocalizationRedirect redirect);

    // The system's preferred languages, most preferred first (from LANGUAGE / LANG at start).
    std::vector<std::string> preferredLanguages() const;
    // ---- test control ----
    void setPreferredLanguages(std::vector<std::string> languages);

    // ---- test control: re-read after the environment's bundle path changed ----
    void reload();

private:
    Bundle();
    mutable std::mutex m_;
    std::string path_;
    Value info_;
    std::vector<std::string> preferredLanguages_;
};

}  // namespace fnd
