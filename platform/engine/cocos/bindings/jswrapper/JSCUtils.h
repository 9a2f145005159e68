#pragma once
// Text and error helpers between JavaScriptCore and native strings, for the script engine's
// own sources. Main thread only.

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>
#include <utility>

namespace se::jsc {

// Owns one reference to a script string and releases it when it goes; moves, never copies.
// Made from a reference the caller holds (what JSStringCreate... and JSValueToStringCopy
// return), from a zero-terminated name by the engine's own conversion, or from UTF-8 text
// as makeString converts it.
class OwnedString {
public:
    OwnedString() = default;
    static OwnedString adopt(JSStringRef s) { return OwnedString(s); }
    static OwnedString fromName(const char* name) { return OwnedString(JSStringCreateWithUTF8CString(name)); }
    static OwnedString fromUtf8(std::string_view text);
    OwnedString(OwnedString&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    OwnedString& operator=(OwnedString&& other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    ~OwnedString() {
        if (s_) JSStringRelease(s_);
    }

    JSStringRef get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    explicit OwnedString(JSStringRef s) : s_(s) {}
    JSStringRef s_ = nullptr;
};

// UTF-8 text of a script string (zero characters kept; a lone surrogate becomes U+FFFD).
std::string toStdString(JSStringRef s);
// A script string from UTF-8 bytes (zero bytes kept; a malformed sequence becomes U+FFFD).
// The caller releases it.
JSStringRef makeString(const char* bytes, size_t length);
inline JSStringRef makeString(const std::string& s) { return makeString(s.data(), s.size()); }
inline OwnedString OwnedString::fromUtf8(std::string_view text) { return adopt(makeString(text.data(), text.size())); }
// String(value), as a script would write it; "" when the conversion throws.
std::string valueToString(JSContextRef ctx, JSValueRef value);
// A new Error with the message.
JSValueRef makeError(JSContextRef ctx, const std::string& message);

}  // namespace se::jsc
