#pragma once
// The native half of the scripts' XMLHttpRequest (see XMLHttpRequest.h): the object of native
// functions the script class is built on, the text decoding of response bodies and the URL
// check of open. Main thread only.

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cocos/bindings/jswrapper/Object.h"
#include "engine/network/HttpResponse.h"

namespace cc::network::xhr {

// { send, abort, parseURL, decode, mimeCharset, textContentType, now, log, report } for the
// script class.
JSObjectRef makeNativeObject(JSContextRef ctx);
// Hands a response to the script's callback: (ok, status, status line, header fields as
// [lower-case name, value] pairs sorted by name, body ArrayBuffer or null, error text, error
// code, response URL). The body moves into the buffer.
void deliver(se::Object& callback, HttpResponse& response);
// Ends every request in flight without calling back (the script side ends them itself).
void abortAll();
size_t inFlightCount();

// Text of a body: a byte-order mark first, then the encoding the charset label names (UTF-8
// when empty or unknown); a sequence that does not read becomes U+FFFD.
std::vector<JSChar> decodeText(const uint8_t* bytes, size_t length, const std::string& charset);
std::vector<JSChar> decodeUtf8(const uint8_t* bytes, size_t length);
// The URL as it is sent (fragment dropped, path resolved; a data: URL as it stands but for
// escapes), or none when it does not parse or holds a control character. A user name or
// password given (UTF-8) becomes the URL's, when the URL has a host; an empty one removes it.
std::optional<std::string> normalizeURL(const std::string& text, const std::optional<std::string>& user = std::nullopt,
                                        const std::optional<std::string>& password = std::nullopt);

}  // namespace cc::network::xhr
