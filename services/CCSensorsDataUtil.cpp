/*
 * Converts between JSON texts and property dictionaries and marks one set of event properties with
 * the plugin version. The two conversions and the truth test keep no state and answer unfit input
 * with an empty value or false. The mark depends on a flag shared by the whole process and guarded
 * by a mutex, so of several threads passing properties through, one adds it.
 */
#include "services/CCSensorsDataUtil.h"

#include <cmath>
#include <mutex>

#include "foundation/TestReset.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(CCSensorsDataUtil, "jsonObjectWithString:", &CCSensorsDataUtil::jsonObjectWithString);
OBJC_CLASS_METHOD(CCSensorsDataUtil, "jsonStringWithObject:", &CCSensorsDataUtil::jsonStringWithObject);
OBJC_CLASS_METHOD(CCSensorsDataUtil, "appendPluginVersion:", &CCSensorsDataUtil::appendPluginVersion);

namespace {
constexpr const char* kPluginVersionKey = "$lib_plugin_version";
constexpr const char* kPluginVersion = "app_cocos_creator:0.0.1";
// Set once for the process, under the lock.
std::mutex g_pluginVersionMutex;
bool g_pluginVersionAdded = false;
// Initialising this constant registers the reset as the program loads; its value is not used.
// After a reset the next properties get the mark again.
const bool g_pluginVersionReset = fnd::addTestReset(fnd::TestResetLayer::App, "CCSensorsDataUtil", [] {
    std::lock_guard<std::mutex> lock(g_pluginVersionMutex);
    g_pluginVersionAdded = false;
});

// What JSON can hold: containers, texts, numbers that are finite, booleans and null.
bool writableAsJSON(const fnd::Value& v) {
    switch (v.kind()) {
        case fnd::Value::Kind::Data:
        case fnd::Value::Kind::Date: return false;
        // JSON has no form for NaN or infinity, so one such number, however deeply nested, makes
        // the whole value unwritable.
        case fnd::Value::Kind::Real: return std::isfinite(v.numberOr());
        case fnd::Value::Kind::Array:
            for (const auto& e : *v.array())
                if (!writableAsJSON(e)) return false;
            return true;
        case fnd::Value::Kind::Dictionary:
            for (const auto& [k, e] : *v.dictionary())
                if (!writableAsJSON(e)) return false;
            return true;
        default: return true;
    }
}
}  // namespace

objc::Id CCSensorsDataUtil::jsonObjectWithString(const objc::Id& value) {
    const std::string* text = value.string();
    if (!text) return {};
    auto parsed = fnd::parseJSON(*text);
    if (!parsed || !parsed->isDictionary()) return {};
    return *parsed;
}

objc::Id CCSensorsDataUtil::jsonStringWithObject(const objc::Id& value) {
    if (!value.isArray() && !value.isDictionary()) return {};
    // Tested over the whole tree before writing, so the caller gets either complete JSON or
    // nothing, never a part.
    if (!writableAsJSON(value)) return {};
    return fnd::Value(fnd::toJSON(value));
}

objc::Id CCSensorsDataUtil::appendPluginVersion(const objc::Id& properties) {
    // Properties that already carry the key leave before the flag is touched, so they do not use
    // up the one mark.
    if (!properties[kPluginVersionKey].isNull()) return properties;
    objc::Id result = properties;
    {
        std::lock_guard<std::mutex> lock(g_pluginVersionMutex);
        if (g_pluginVersionAdded) return result;
        // Test and set happen under one lock, so two threads cannot both find the flag clear. The
        // dictionary is built after the lock is released.
        g_pluginVersionAdded = true;
    }
    // The mark goes into a copy, and the caller's dictionary stays as it was. Input that is not a
    // dictionary is replaced by one holding the mark alone.
    fnd::Dictionary marked = properties.isDictionary() ? *properties.dictionary() : fnd::Dictionary{};
    marked[kPluginVersionKey] = fnd::Value(fnd::Array{fnd::Value(kPluginVersion)});
    return fnd::Value(std::move(marked));
}

// For a text, leading blanks, one sign and zeros are skipped and the next character decides. "
// -007" comes down to '7' and is true; "NO" stops at 'N' and is false; "000" runs to the end and
// is false.
bool CCSensorsDataUtil::boolValue(const fnd::Value& value) {
    if (value.isNumber()) return value.numberOr() != 0;
    const std::string* text = value.string();
    if (!text) return false;
    size_t i = 0;
    while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t' || (*text)[i] == '\n' || (*text)[i] == '\r')) ++i;
    if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) ++i;
    while (i < text->size() && (*text)[i] == '0') ++i;
    if (i == text->size()) return false;
    char c = (*text)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}
