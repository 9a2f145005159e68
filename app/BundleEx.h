#pragma once
// The display-language bundle: the app shows its own texts in the language chosen inside the
// app, whatever the system's settings. The choice is a language code kept in the user
// defaults under "AppLanguagesKey" (lookups use "en" until a choice is stored); every
// localized-text lookup on the main bundle reads the string tables of the bundle folder
// "<code>.lproj", and falls back to the system's lookup when that folder is missing.
//
// load() installs the redirect on the main bundle once, at start, before main runs; it
// keeps no state and serves lookups from any thread. setLanguage runs on the main thread.

#include <string>

#include "foundation/Bundle.h"
#include "foundation/Value.h"

class BundleEx {
public:
    // Redirects the main bundle's lookups from now on (once per process).
    static void load();
    // Stores the code (a text), then synchronises the user defaults; null removes the stored
    // choice. A code that is not a text, or that is not one plain folder name (it holds "/"
    // or "\", or is "." or ".."), is not stored: the earlier choice stays and a line is logged.
    static void setLanguage(const fnd::Value& code);
    // The lookup the main bundle's localizedStringForKey comes to.
    static std::string localizedStringForKey(const fnd::Bundle& bundle, const std::string& key, const std::string& value,
                                             const std::string& table);
    // Does the code name one folder of the bundle (a plain path component)?
    static bool isPlainFolderName(const std::string& code);
};
