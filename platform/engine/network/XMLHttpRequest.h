#pragma once
// The scripts' XMLHttpRequest: a script class over HttpClient::sendImmediate. A request's
// response comes back through the engine scheduler's queue and reaches the script object on
// the engine thread (readyState, status, statusText, responseText, response, the response
// headers, then the readystatechange, load or error, and loadend handlers).
//
// The class is installed at every start of the script engine once registered; registering
// is idempotent, and happens by itself in programs that link the library whole. Main thread.

namespace cc::network {

void registerXMLHttpRequest();

}  // namespace cc::network
