#include "engine/cocos/bindings/jswrapper/JSCUtils.h"

#include <memory>

#include "foundation/Utf8.h"

namespace se::jsc {

namespace {
// The UTF-16 length of UTF-8 text that is well formed.
size_t utf16Length(const char* p, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// By hand, for a text that holds a lone surrogate: each becomes U+FFFD and the rest follows.
std::string toStdStringByUnits(JSStringRef s) {
    static_assert(sizeof(JSChar) == sizeof(char16_t));
    return fnd::utf8::fromUtf16(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s));
}
}  // namespace

std::string toStdString(JSStringRef s) {
    if (!s) return "";
    // The engine's own conversion stops at a lone surrogate; what it wrote is whole exactly
    // when it stands for every unit of the text.
    const size_t length = JSStringGetLength(s);
    const size_t max = JSStringGetMaximumUTF8CStringSize(s);
    char small[256];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    if (max > sizeof small) {
        large.reset(new char[max]);
        buffer = large.get();
    }
    size_t written = JSStringGetUTF8CString(s, buffer, max);  // counts the closing zero
    size_t bytes = written > 0 ? written - 1 : 0;
    // Zero characters are written as zero bytes, so the closing one is the last written.
    if (utf16Length(buffer, bytes) == length) return std::string(buffer, bytes);
    return toStdStringByUnits(s);
}

namespace {
// UTF-16 units into a buffer of the exact worst-case size (never more units than bytes),
// on the stack for the short texts most calls carry.
class UnitBuffer {
public:
    explicit UnitBuffer(size_t capacity) {
        if (capacity > kInline) {
            heap_.reset(new JSChar[capacity]);
            data_ = heap_.get();
        }
    }
    void push_back(JSChar c) { data_[size_++] = c; }
    const JSChar* data() const { return data_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInline = 256;
    JSChar inline_[kInline];
    std::unique_ptr<JSChar[]> heap_;
    JSChar* data_ = inline_;
    size_t size_ = 0;
};
}  // namespace

JSStringRef makeString(const char* bytes, size_t length) {
    UnitBuffer units(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char c = p[i];
        uint32_t cp = 0;
        size_t need = 0;
        if (c < 0x80) { units.push_back(c); ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; need = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; need = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; need = 3; }
        else { units.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= need; ++k) {
            if (i + k >= length || (p[i + k] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && cp >= 0xD800 && cp <= 0xDFFF) {
            // An encoded lone surrogate (three bytes) stands for one character.
            units.push_back(0xFFFD);
            i += need + 1;
            continue;
        }
        if (!ok || cp < kMin[need] || cp > 0x10FFFF) {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<JSChar>(cp));
        }
        i += need + 1;
    }
    return JSStringCreateWithCharacters(units.data(), units.size());
}

std::string valueToString(JSContextRef ctx, JSValueRef value) {
    JSValueRef exception = nullptr;
    OwnedString s = OwnedString::adopt(JSValueToStringCopy(ctx, value, &exception));
    return s ? toStdString(s.get()) : "";
}

JSValueRef makeError(JSContextRef ctx, const std::string& message) {
    JSValueRef arg = JSValueMakeString(ctx, OwnedString::fromUtf8(message).get());
    return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

}  // namespace se::jsc
