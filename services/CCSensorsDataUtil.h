#pragma once
// Conversions between the scripts' JSON texts and property dictionaries for the analytics
// facade, and the one-time mark of the plugin-version property on an event. Class
// operations only; the scripts' thread, but the mark is safe from any thread.

#include "foundation/Runtime.h"

class CCSensorsDataUtil : public objc::Object {
public:
    // A dictionary when the value is a text holding a JSON object; otherwise nothing.
    static objc::Id jsonObjectWithString(const objc::Id& value);
    // Compact JSON of an array or dictionary that JSON can hold; otherwise nothing.
    static objc::Id jsonStringWithObject(const objc::Id& value);
    // The properties with "$lib_plugin_version" added, the first time in the process that
    // properties without it pass through; otherwise the properties unchanged.
    static objc::Id appendPluginVersion(const objc::Id& properties);

    // The platform's truth value of a JSON member (true, a non-zero number, or a text read
    // as "YES"/"true"/a non-zero number); used for the start switches.
    static bool boolValue(const fnd::Value& value);
};
