#pragma once
// Text and error helpers between JavaScriptCore and native strings, for the script engine's
// own sources. Main thread only.

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace se::jsc {

// UTF-8 text of a script string (zero characters kept; a lone surrogate becomes U+FFFD).
std::string toStdString(JSStringRef s);
// A script string from UTF-8 bytes (zero bytes kept; a malformed sequence becomes U+FFFD).
// The caller releases it.
JSStringRef makeString(const char* bytes, size_t length);
inline JSStringRef makeString(const std::string& s) { return makeString(s.data(), s.size()); }
// String(value), as a script would write it; "" when the conversion throws.
std::string valueToString(JSContextRef ctx, JSValueRef value);
// A new Error with the message.
JSValueRef makeError(JSContextRef ctx, const std::string& message);

}  // namespace se::jsc
