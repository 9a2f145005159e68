// Localised texts and the display-language choice for the scripts: the scripts' own text
// dictionary first, then the string table of the chosen language in the main bundle.
// Main thread; the dictionary is replaced whole.

#include <memory>
#include <mutex>

#include "app/BundleEx.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "selectLang:i18nstr:", &PlatformUtils::selectLangI18nstr);
OBJC_CLASS_METHOD(PlatformUtils, "getI18nStr:", &PlatformUtils::getI18nStr);

namespace {
constexpr const char* kSelectLangLog = "~~~~selectLang~~~~~~~";
constexpr const char* kNotAnObjectLog = "selectLang: the texts are not a JSON object; texts come from the bundle";

// Guards the pointer, not the dictionary behind it. A dictionary is const once stored, so readers
// can search it without the lock.
std::mutex g_textsMutex;
std::shared_ptr<const fnd::Value> g_texts;  // a dictionary, or none

// Returns a counted copy, so a dictionary replaced in the meantime lives until its reader lets go.
std::shared_ptr<const fnd::Value> currentTexts() {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    return g_texts;
}

std::string describe(const objc::Id& v) { return v.isNull() ? "(null)" : v.description(); }

const bool g_textsReset = fnd::addTestReset(fnd::TestResetLayer::App, "PlatformUtilsTexts", [] {
    std::lock_guard<std::mutex> lock(g_textsMutex);
    g_texts.reset();
});
}  // namespace

void PlatformUtils::selectLangI18nstr(const objc::Id& language, const objc::Id& json) {
    fnd::NSLog(kSelectLangLog + describe(language) + ", " + describe(json));
    // Stays null unless the text parses to a JSON object, and null is stored as well: each call
    // therefore drops the earlier dictionary. Text such as [1,2] is logged; a non-text argument or
    // unparsable text clears it without that line.
    std::shared_ptr<const fnd::Value> texts;
    if (json.isString()) {
        auto parsed = fnd::parseJSON(*json.string());
        if (parsed && parsed->isDictionary()) texts = std::make_shared<const fnd::Value>(std::move(*parsed));
        else if (parsed) fnd::NSLog(kNotAnObjectLog);
    }
    {
        std::lock_guard<std::mutex> lock(g_textsMutex);
        g_texts = std::move(texts);
    }
    BundleEx::setLanguage(language);
}

objc::Id PlatformUtils::getI18nStr(const std::string& key) {
    if (auto texts = currentTexts()) {
        // The reference points into the dictionary, which the local pointer keeps alive until the
        // return. An entry of any type but null wins over the bundle, so a number comes back as a
        // number.
        const fnd::Value& v = (*texts)[key];
        if (!v.isNull()) return v;
    }
    return objc::Id(fnd::Bundle::mainBundle().localizedStringForKey(key, "", ""));
}

std::string PlatformUtils::i18nText(const std::string& key) {
    objc::Id v = getI18nStr(key);
    // Callers here need text, so an entry of another type is given by its description.
    return v.isString() ? *v.string() : v.description();
}
