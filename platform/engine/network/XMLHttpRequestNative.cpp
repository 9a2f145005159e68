// The native half of the scripts' XMLHttpRequest: the functions the script class calls to
// send a request (bytes of a string, an ArrayBuffer or a view), to end one early, to check a
// URL, to decode a body as text, and the delivery of a response to the script's callback with
// its body as an ArrayBuffer that owns the response's bytes (no copy, no text in between).
// Main thread only, like the script engine; responses arrive through the engine's scheduler.

#include "engine/network/XMLHttpRequestNative.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/DataURL.h"
#include "engine/network/HttpClient.h"
#include "engine/network/MimeType.h"
#include "engine/network/TextEncoding.h"
#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"
#include "foundation/RunLoop.h"
#include "foundation/URL.h"
#include "net/ResponseBodyPool.h"

namespace cc::network::xhr {
namespace {

constexpr const char* kHandlerException = "XMLHttpRequest handler catch exception:";
constexpr JSChar kReplacement = 0xFFFD;

// Requests in flight by id, for abort and time-out.
std::map<double, std::shared_ptr<HttpRequest>>& inFlight() {
    static auto* requests = new std::map<double, std::shared_ptr<HttpRequest>>();
    return *requests;
}
double g_nextId = 1;

// ---- script strings ----

std::vector<JSChar> unitsOf(JSContextRef ctx, JSValueRef value) {
    se::jsc::OwnedString s = se::jsc::OwnedString::adopt(JSValueToStringCopy(ctx, value, nullptr));
    if (!s) return {};
    const JSChar* p = JSStringGetCharactersPtr(s.get());
    return std::vector<JSChar>(p, p + JSStringGetLength(s.get()));
}

// UTF-8 of a script string, a lone surrogate written as U+FFFD.
std::string utf8Of(const std::vector<JSChar>& u) {
    return fnd::utf8::fromUtf16(reinterpret_cast<const char16_t*>(u.data()), u.size());
}

// The bytes of a byte string (every unit below 256; the script side has checked that).
std::string bytesOf(const std::vector<JSChar>& u) {
    std::string out(u.size(), '\0');
    for (size_t i = 0; i < u.size(); ++i) out[i] = static_cast<char>(u[i] & 0xFF);
    return out;
}

// A script string of the UTF-16 units.
JSValueRef stringValue(JSContextRef ctx, const std::vector<JSChar>& units) {
    se::jsc::OwnedString s = se::jsc::OwnedString::adopt(JSStringCreateWithCharacters(units.data(), units.size()));
    return JSValueMakeString(ctx, s.get());
}

// A byte string: each byte one character (header fields).
JSValueRef makeByteString(JSContextRef ctx, const std::string& bytes) {
    std::vector<JSChar> units(bytes.begin(), bytes.end());
    for (size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return stringValue(ctx, units);
}

JSValueRef makeString(JSContextRef ctx, const std::string& utf8) {
    std::vector<JSChar> units = decodeUtf8(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    return stringValue(ctx, units);
}

void appendCodePoint(std::vector<JSChar>& out, uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<JSChar>(cp));
    }
}

std::vector<JSChar> decodeUtf16(const uint8_t* p, size_t n, bool bigEndian) {
    std::vector<JSChar> out;
    out.reserve(n / 2 + 1);
    std::optional<JSChar> lead;
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        JSChar unit = bigEndian ? static_cast<JSChar>((p[i] << 8) | p[i + 1]) : static_cast<JSChar>(p[i] | (p[i + 1] << 8));
        if (lead) {
            JSChar l = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out.push_back(l);
                out.push_back(unit);
                continue;
            }
            out.push_back(kReplacement);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) lead = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF) out.push_back(kReplacement);
        else out.push_back(unit);
    }
    if (lead || i < n) out.push_back(kReplacement);
    return out;
}

// windows-1252, which the latin-1 labels name: 0x80 to 0x9F differ from ISO 8859-1.
std::vector<JSChar> decodeWindows1252(const uint8_t* p, size_t n) {
    static const JSChar k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                   0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::vector<JSChar> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = p[i] >= 0x80 && p[i] < 0xA0 ? k80[p[i] - 0x80] : p[i];
    return out;
}

bool encodingNameIsUtf8(const std::string& charset) { return fnd::ascii::equalsIgnoringCase(charset, "UTF-8"); }

// ---- URLs ----

void appendEscape(std::string& out, unsigned char byte) {
    static const char* kHex = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// A user name or password as a URL holds it: UTF-8, with the characters that would end or
// split the part escaped.
std::string userinfoEncode(const std::string& utf8) {
    std::string out;
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        static constexpr std::string_view kEscaped = " \"#<>?`{}/:;=@[\\]^|";
        if (u < 0x20 || u > 0x7E || kEscaped.find(c) != std::string_view::npos) appendEscape(out, u);
        else out += c;
    }
    return out;
}

// Only a URL with a host, and not a file URL, holds a user name and password.
bool canHaveCredentials(CURLU* u) {
    char* host = nullptr;
    char* scheme = nullptr;
    bool hostOk = curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    bool file = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme && fnd::ascii::equalsIgnoringCase(scheme, "file");
    curl_free(host);
    curl_free(scheme);
    return hostOk && !file;
}

// A URL of a scheme of its own with no host ("about:blank", "mailto:a@b"): valid, though no
// request can fetch it. The web's own schemes always have a host part.
bool isOpaqueURL(const std::string& url) {
    std::string scheme = fnd::URL::schemeOf(url);
    if (scheme.empty()) return false;
    for (const char* special : {"http", "https", "ws", "wss", "ftp", "file"})
        if (fnd::ascii::equalsIgnoringCase(scheme, special)) return false;
    return url.compare(scheme.size() + 1, 1, "/") != 0;
}

// A data: URL (or another URL without a host, from pathAt on): the scheme in lower case, the fragment dropped, and the bytes no URL holds
// raw escaped (in the query also blanks, quotes and angle brackets). Blanks in the path stay,
// as they are part of the MIME type and the text.
std::string normalizeOpaqueURL(const std::string& url, size_t pathAt = 5) {
    std::string out = fnd::ascii::lower(url.substr(0, pathAt));
    bool query = false;
    for (size_t i = pathAt; i < url.size(); ++i) {
        auto u = static_cast<unsigned char>(url[i]);
        if (u == '#') break;
        if (u == '?') query = true;
        if (u >= 0x7F || (query && (u == ' ' || u == '"' || u == '<' || u == '>'))) appendEscape(out, u);
        else out += static_cast<char>(u);
    }
    return out;
}

// ---- the native functions ----

// The response's header text ("HTTP/1.1 200 OK\nName: value\n...") as the script keeps it: the
// status line apart, and the fields as [name, value] pairs, the name without the blanks around
// it in ASCII lower case, the value without its blanks (a value that ends in a "," keeps one
// blank after it, as fields of one name combine), sorted by name, fields of one name in the
// order they came. A line without a name before its ":" is no field.
JSValueRef headerList(JSContextRef ctx, const std::string& text, std::string* statusLine) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (first) {
            first = false;
            *statusLine = std::string(line);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!name.empty() && blank(name.front())) name.remove_prefix(1);
        while (!name.empty() && blank(name.back())) name.remove_suffix(1);
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        std::string_view trimmed = value;
        while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
        std::string lower(name);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string kept(trimmed);
        if (trimmed.size() < value.size() && !trimmed.empty() && trimmed.back() == ',') kept += ' ';
        fields.emplace_back(std::move(lower), std::move(kept));
    }
    // Byte order, as the script compares names; stable, so fields of one name keep their order.
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<JSValueRef> pairs;
    pairs.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        JSValueRef pair[] = {makeByteString(ctx, name), makeByteString(ctx, value)};
        pairs.push_back(JSObjectMakeArray(ctx, 2, pair, nullptr));
    }
    JSObjectRef list = JSObjectMakeArray(ctx, pairs.size(), pairs.data(), nullptr);
    return list ? static_cast<JSValueRef>(list) : JSValueMakeNull(ctx);
}

JSValueRef argument(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
    return i < argc ? argv[i] : JSValueMakeUndefined(ctx);
}

JSObjectRef objectOrNull(JSContextRef ctx, JSValueRef v) {
    return v && JSValueIsObject(ctx, v) ? JSValueToObject(ctx, v, nullptr) : nullptr;
}

// The bytes of an ArrayBuffer or a typed array (the view's own range); false for anything else.
bool bufferBytes(JSContextRef ctx, JSValueRef v, std::string* out) {
    JSObjectRef obj = objectOrNull(ctx, v);
    if (!obj) return false;
    JSTypedArrayType type = JSValueGetTypedArrayType(ctx, v, nullptr);
    if (type == kJSTypedArrayTypeNone) return false;
    if (type == kJSTypedArrayTypeArrayBuffer) {
        size_t length = JSObjectGetArrayBufferByteLength(ctx, obj, nullptr);
        auto* bytes = static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx, obj, nullptr));
        out->assign(bytes && length ? bytes : "", bytes ? length : 0);
        return true;
    }
    JSObjectRef buffer = JSObjectGetTypedArrayBuffer(ctx, obj, nullptr);
    size_t offset = JSObjectGetTypedArrayByteOffset(ctx, obj, nullptr);
    size_t length = JSObjectGetTypedArrayByteLength(ctx, obj, nullptr);
    auto* base = buffer ? static_cast<const char*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr)) : nullptr;
    if (!base || length == 0) out->clear();
    else out->assign(base + offset, length);
    return true;
}

// send(method, url, headers: [name, value, ...], body: undefined | string | ArrayBuffer |
// typed array, timeoutMs, callback) -> id. Method, URL and headers are checked by the caller.
JSValueRef send(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    auto request = std::make_shared<HttpRequest>();
    request->setMethod(bytesOf(unitsOf(ctx, argument(ctx, argc, argv, 0))));
    request->setUrl(utf8Of(unitsOf(ctx, argument(ctx, argc, argv, 1))));
    std::vector<std::string> headers;
    if (JSObjectRef list = objectOrNull(ctx, argument(ctx, argc, argv, 2))) {
        double n = JSValueToNumber(ctx, JSObjectGetProperty(ctx, list, se::jsc::OwnedString::fromName("length").get(), nullptr), nullptr);
        for (unsigned i = 0; i + 1 < n; i += 2) {
            std::string name = bytesOf(unitsOf(ctx, JSObjectGetPropertyAtIndex(ctx, list, i, nullptr)));
            std::string value = bytesOf(unitsOf(ctx, JSObjectGetPropertyAtIndex(ctx, list, i + 1, nullptr)));
            headers.push_back(name + ": " + value);
        }
    }
    request->setHeaders(headers);
    JSValueRef body = argument(ctx, argc, argv, 3);
    std::string bytes;
    if (JSValueIsString(ctx, body)) bytes = utf8Of(unitsOf(ctx, body));
    else bufferBytes(ctx, body, &bytes);
    request->setRequestData(std::move(bytes));
    double timeoutMs = JSValueToNumber(ctx, argument(ctx, argc, argv, 4), nullptr);
    if (std::isfinite(timeoutMs) && timeoutMs > 0) request->setTimeout(timeoutMs / 1000.0);

    double id = g_nextId++;
    std::shared_ptr<se::Object> callback;
    if (JSObjectRef fn = objectOrNull(ctx, argument(ctx, argc, argv, 5)); fn && JSObjectIsFunction(ctx, fn))
        callback = se::Object::_createJSObject(fn);
    request->setResponseCallback([callback, id](HttpClient*, const std::shared_ptr<HttpResponse>& response) {
        inFlight().erase(id);
        if (callback) deliver(*callback, *response);
    });
    inFlight()[id] = request;
    HttpClient::getInstance()->sendImmediate(std::move(request));
    return JSValueMakeNumber(ctx, id);
}

// abort(id): ends the request; its callback never comes.
JSValueRef abort(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    double id = JSValueToNumber(ctx, argument(ctx, argc, argv, 0), nullptr);
    auto it = inFlight().find(id);
    if (it != inFlight().end()) {
        std::shared_ptr<HttpRequest> request = std::move(it->second);
        inFlight().erase(it);
        request->setResponseCallback(nullptr);
        request->cancel();
    }
    return JSValueMakeUndefined(ctx);
}

// parseURL(text, user name or null, password or null) -> the URL as it is sent, or null when
// it does not parse or holds a control character (a zero byte would otherwise cut it short on
// the way).
JSValueRef parseURL(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    auto optionalText = [&](size_t i) -> std::optional<std::string> {
        JSValueRef v = argument(ctx, argc, argv, i);
        if (!JSValueIsString(ctx, v)) return std::nullopt;
        return utf8Of(unitsOf(ctx, v));
    };
    std::optional<std::string> url = normalizeURL(utf8Of(unitsOf(ctx, argument(ctx, argc, argv, 0))), optionalText(1), optionalText(2));
    return url ? makeString(ctx, *url) : JSValueMakeNull(ctx);
}

// mimeCharset(text, isHeaderValue) -> the charset parameter of the MIME type, or null when
// the text is no MIME type or names none. A header value may hold several, comma-separated.
JSValueRef mimeCharset(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    // A character above U+00FF (overrideMimeType takes any text) belongs in no MIME type: it
    // stands as a zero byte, which no part of one may hold either.
    std::vector<JSChar> units = unitsOf(ctx, argument(ctx, argc, argv, 0));
    for (JSChar& u : units)
        if (u > 0xFF) u = 0;
    std::string text = bytesOf(units);
    bool header = JSValueToBoolean(ctx, argument(ctx, argc, argv, 1));
    std::optional<MimeType> mime = header ? MimeType::extract(text) : MimeType::parse(text);
    const std::string* charset = mime ? mime->parameter("charset") : nullptr;
    return charset ? makeByteString(ctx, *charset) : JSValueMakeNull(ctx);
}

// textContentType(value) -> the Content-Type a text body goes out with, given the script's
// (a byte string): a charset other than UTF-8 becomes UTF-8 and the type is written anew;
// any other value goes as it is.
JSValueRef textContentType(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    JSValueRef value = argument(ctx, argc, argv, 0);
    std::optional<MimeType> mime = MimeType::parse(bytesOf(unitsOf(ctx, value)));
    const std::string* charset = mime ? mime->parameter("charset") : nullptr;
    if (!charset || encodingNameIsUtf8(*charset)) return value;
    mime->setParameter("charset", "UTF-8");
    return makeByteString(ctx, mime->serialize());
}

// decode(arrayBuffer, charset) -> text.
JSValueRef decode(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    JSObjectRef buffer = objectOrNull(ctx, argument(ctx, argc, argv, 0));
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (buffer && JSValueGetTypedArrayType(ctx, buffer, nullptr) == kJSTypedArrayTypeArrayBuffer) {
        n = JSObjectGetArrayBufferByteLength(ctx, buffer, nullptr);
        p = static_cast<const uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, buffer, nullptr));
    }
    JSValueRef label = argument(ctx, argc, argv, 1);
    std::string charset = JSValueIsString(ctx, label) ? utf8Of(unitsOf(ctx, label)) : "";
    std::vector<JSChar> units = p ? decodeText(p, n, charset) : std::vector<JSChar>();
    return stringValue(ctx, units);
}

// now() -> milliseconds on the main run loop's clock (the clock of the scripts' timers).
JSValueRef now(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeNumber(ctx, fnd::RunLoop::main().now() * 1000.0);
}

// log(text): one line on the system log.
JSValueRef log(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    fnd::NSLog(utf8Of(unitsOf(ctx, argument(ctx, argc, argv, 0))));
    return JSValueMakeUndefined(ctx);
}

// report(exception): the log line of an exception a handler threw, with its file and line.
JSValueRef report(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
    se::ScriptEngine::getInstance()->reportException(argument(ctx, argc, argv, 0), kHandlerException);
    return JSValueMakeUndefined(ctx);
}

void put(JSContextRef ctx, JSObjectRef target, const char* name, JSObjectCallAsFunctionCallback cb) {
    se::jsc::OwnedString key = se::jsc::OwnedString::fromName(name);
    JSObjectSetProperty(ctx, target, key.get(), JSObjectMakeFunctionWithCallback(ctx, key.get(), cb), kJSPropertyAttributeNone, nullptr);
}

}  // namespace

std::vector<JSChar> decodeUtf8(const uint8_t* p, size_t n) {
    std::vector<JSChar> out;
    out.reserve(n);
    uint32_t cp = 0;
    int needed = 0, seen = 0;
    uint8_t lowerBound = 0x80, upperBound = 0xBF;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (needed == 0) {
            if (b < 0x80) out.push_back(b);
            else if (b >= 0xC2 && b <= 0xDF) { needed = 1; cp = b & 0x1F; }
            else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lowerBound = 0xA0;
                if (b == 0xED) upperBound = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lowerBound = 0x90;
                if (b == 0xF4) upperBound = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                out.push_back(kReplacement);
            }
            continue;
        }
        if (b < lowerBound || b > upperBound) {
            // The sequence so far is one error; the byte starts afresh.
            cp = 0;
            needed = seen = 0;
            lowerBound = 0x80;
            upperBound = 0xBF;
            out.push_back(kReplacement);
            --i;
            continue;
        }
        lowerBound = 0x80;
        upperBound = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            appendCodePoint(out, cp);
            cp = 0;
            needed = seen = 0;
        }
    }
    if (needed) out.push_back(kReplacement);
    return out;
}

std::vector<JSChar> decodeText(const uint8_t* p, size_t n, const std::string& charset) {
    // A byte-order mark decides over any label.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return decodeUtf8(p + 3, n - 3);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return decodeUtf16(p + 2, n - 2, true);
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return decodeUtf16(p + 2, n - 2, false);
    // A label no browser knows reads as UTF-8.
    std::string_view encoding = encodingForLabel(charset).value_or("utf-8");
    if (encoding == "utf-8") return decodeUtf8(p, n);
    if (encoding == "utf-16le") return decodeUtf16(p, n, false);
    if (encoding == "utf-16be") return decodeUtf16(p, n, true);
    if (encoding == "windows-1252") return decodeWindows1252(p, n);
    if (encoding == "x-user-defined") {
        // Each byte as one character: 0x80 to 0xFF land on U+F780 to U+F7FF.
        std::vector<JSChar> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = p[i] < 0x80 ? p[i] : static_cast<JSChar>(0xF700 + p[i]);
        return out;
    }
    if (auto out = decodeLegacy(encoding, p, n)) return std::move(*out);
    return decodeUtf8(p, n);
}

std::optional<std::string> normalizeURL(const std::string& text, const std::optional<std::string>& user,
                                        const std::optional<std::string>& password) {
    // Leading and trailing blanks and control characters are dropped; any left inside refuse it.
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
    std::string url = text.substr(b, e - b);
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
    }
    if (isDataURL(url)) return normalizeOpaqueURL(url);
    if (isOpaqueURL(url)) return normalizeOpaqueURL(url, url.find(':') + 1);
    std::string escaped;
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') appendEscape(escaped, u);
        else escaped += c;
    }
    // An ordinary URL with no credentials to set is checked without the network library, so a
    // script's first request never makes the main thread wait for the library to load.
    if (!user && !password)
        if (auto plain = fnd::plainURLForm(escaped)) return plain;
    CURLU* u = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        if ((user || password) && canHaveCredentials(u)) {
            // An empty part takes the part away, as an empty user name or password is none.
            auto set = [&](CURLUPart part, const std::string& value) {
                std::string encoded = userinfoEncode(value);
                curl_url_set(u, part, encoded.empty() ? nullptr : encoded.c_str(), 0);
            };
            if (user) set(CURLUPART_USER, *user);
            if (password) set(CURLUPART_PASSWORD, *password);
        }
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            out = std::string(full);
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

void deliver(se::Object& callback, HttpResponse& response) {
    if (!callback.isAlive()) return;
    JSContextRef ctx = se::ScriptEngine::getInstance()->_getContext();
    JSValueRef body = JSValueMakeNull(ctx);
    if (response.isSucceed()) {
        // The buffer owns the response's bytes: they are moved, never copied or read as text.
        // When the collector frees it, its storage goes back to the pool the next body is
        // received into.
        auto* bytes = new std::string(response.takeResponseData());
        JSObjectRef buffer = JSObjectMakeArrayBufferWithBytesNoCopy(
            ctx, bytes->data(), bytes->size(),
            [](void*, void* owner) {
                auto* storage = static_cast<std::string*>(owner);
                net::ResponseBodyPool::shared().give(std::move(*storage));
                delete storage;
            },
            bytes, nullptr);
        if (buffer) body = buffer;
        else delete bytes;
    }
    std::string statusLine;
    JSValueRef fields = headerList(ctx, response.getResponseHeader(), &statusLine);
    JSValueRef args[] = {JSValueMakeBoolean(ctx, response.isSucceed()),
                         JSValueMakeNumber(ctx, static_cast<double>(response.getResponseCode())),
                         makeByteString(ctx, statusLine),
                         fields,
                         body,
                         makeString(ctx, response.getErrorBuffer()),
                         JSValueMakeNumber(ctx, static_cast<double>(response.getErrorCode())),
                         makeString(ctx, response.getResponseURL())};
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx, callback._getJSObject(), nullptr, std::size(args), args, &exception);
    if (exception) se::ScriptEngine::getInstance()->reportException(exception, kHandlerException);
}

JSObjectRef makeNativeObject(JSContextRef ctx) {
    JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
    put(ctx, native, "send", send);
    put(ctx, native, "abort", abort);
    put(ctx, native, "parseURL", parseURL);
    put(ctx, native, "decode", decode);
    put(ctx, native, "mimeCharset", mimeCharset);
    put(ctx, native, "textContentType", textContentType);
    put(ctx, native, "now", now);
    put(ctx, native, "log", log);
    put(ctx, native, "report", report);
    return native;
}

void abortAll() {
    auto requests = std::move(inFlight());
    inFlight().clear();
    for (auto& [id, request] : requests) {
        request->setResponseCallback(nullptr);
        request->cancel();
    }
}

size_t inFlightCount() { return inFlight().size(); }

}  // namespace cc::network::xhr
