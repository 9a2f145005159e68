#pragma once
// The scripts' XMLHttpRequest, as the XMLHttpRequest Standard has it for asynchronous
// requests: a script class (events, states, headers, response types "", "text",
// "arraybuffer" and "json", time-outs, open()'s credentials, data: URLs) over
// HttpClient::sendImmediate. Request bodies go out byte for byte (strings as UTF-8) with
// POST, PUT and PATCH only; the header fields that frame or route a request are never the
// script's (setRequestHeader ignores them with a log line); header values are byte strings
// both ways. A response comes back through the engine scheduler's queue with its body as an
// ArrayBuffer, read as text only when the script asks for text, in the encoding its charset
// label names. An exception in a handler is logged with its file and line and the request's
// remaining events still come; every request ends with exactly one loadend, whatever a
// handler calls, also when the script engine is cleaned up while it runs.
//
// The class is installed at every start of the script engine once registered; registering
// is idempotent, and happens by itself in programs that link the library whole. Main thread.

namespace cc::network {

void registerXMLHttpRequest();

}  // namespace cc::network
