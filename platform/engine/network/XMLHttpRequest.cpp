#include "engine/network/XMLHttpRequest.h"

#include <mutex>

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/HttpClient.h"
#include "foundation/Log.h"

namespace cc::network {
namespace {

constexpr const char* kSendFunction = "__lhXMLHttpRequestSend";
constexpr const char* kLogBadSend = "XMLHttpRequest: send needs a method, a URL, headers, a body, a timeout and a callback";

// The script side: state, handlers and header parsing; the native function does the sending.
constexpr const char* kClassSource = R"JS(
(function (global) {
  var nativeSend = global.__lhXMLHttpRequestSend;
  delete global.__lhXMLHttpRequestSend;
  var methods = { GET: 1, POST: 1, PUT: 1, DELETE: 1, HEAD: 1, PATCH: 1 };
  function XMLHttpRequest() {
    this.readyState = 0; this.status = 0; this.statusText = ''; this.responseText = '';
    this.response = ''; this.responseType = ''; this.timeout = 0; this.withCredentials = false;
    this.onreadystatechange = null; this.onload = null; this.onerror = null; this.onabort = null;
    this.onloadend = null; this.onloadstart = null;
    this._headers = []; this._responseHeaders = {}; this._headerLines = ''; this._sent = false;
    this._aborted = false; this._listeners = {};
  }
  XMLHttpRequest.UNSENT = 0; XMLHttpRequest.OPENED = 1; XMLHttpRequest.HEADERS_RECEIVED = 2;
  XMLHttpRequest.LOADING = 3; XMLHttpRequest.DONE = 4;
  var P = XMLHttpRequest.prototype;
  P._fire = function (type) {
    var event = { type: type, target: this, currentTarget: this };
    var handler = this['on' + type];
    if (typeof handler === 'function') handler.call(this, event);
    var list = this._listeners[type] || [];
    for (var i = 0; i < list.length; i++) list[i].call(this, event);
  };
  P.addEventListener = function (type, fn) { (this._listeners[type] = this._listeners[type] || []).push(fn); };
  P.removeEventListener = function (type, fn) {
    var list = this._listeners[type] || [];
    var i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  };
  P.open = function (method, url) {
    var m = String(method).toUpperCase();
    if (!methods[m]) throw new TypeError('XMLHttpRequest: unsupported method ' + method);
    this._method = m; this._url = String(url); this._headers = []; this._sent = false; this._aborted = false;
    this.readyState = 1; this.status = 0; this.statusText = ''; this.responseText = ''; this.response = '';
    this._fire('readystatechange');
  };
  P.setRequestHeader = function (name, value) {
    if (this.readyState !== 1 || this._sent) throw new Error('InvalidStateError: setRequestHeader');
    this._headers.push(String(name) + ': ' + String(value));
  };
  P.send = function (body) {
    if (this.readyState !== 1 || this._sent) throw new Error('InvalidStateError: send');
    this._sent = true;
    var self = this;
    this._fire('loadstart');
    nativeSend(this._method, this._url, this._headers, body === undefined || body === null ? '' : String(body),
               Number(this.timeout) || 0, function (ok, code, headers, data, error) { self._finish(ok, code, headers, data, error); });
  };
  P._finish = function (ok, code, headers, data, error) {
    if (this._aborted) return;
    if (!ok) {
      this.status = 0; this.statusText = ''; this.readyState = 4; this.errorText = error;
      this._fire('readystatechange'); this._fire('error'); this._fire('loadend');
      return;
    }
    var lines = String(headers).split('\n');
    var statusLine = lines.shift() || '';
    var m = /^HTTP\/\S+\s+(\d+)\s?(.*)$/.exec(statusLine);
    this.status = code;
    this.statusText = m ? m[2] : '';
    this._responseHeaders = {};
    this._headerLines = '';
    for (var i = 0; i < lines.length; i++) {
      var c = lines[i].indexOf(':');
      if (c <= 0) continue;
      var name = lines[i].substring(0, c).trim(), value = lines[i].substring(c + 1).trim();
      this._responseHeaders[name.toLowerCase()] = value;
      this._headerLines += name + ': ' + value + '\r\n';
    }
    this.errorText = error;
    this.responseText = data;
    if (this.responseType === 'json') {
      try { this.response = JSON.parse(data); } catch (e) { this.response = null; }
    } else {
      this.response = data;
    }
    this.readyState = 2; this._fire('readystatechange');
    this.readyState = 3; this._fire('readystatechange');
    this.readyState = 4; this._fire('readystatechange');
    this._fire('load'); this._fire('loadend');
  };
  P.abort = function () {
    if (!this._sent || this.readyState === 4) return;
    this._aborted = true; this.readyState = 4; this.status = 0;
    this._fire('readystatechange'); this._fire('abort'); this._fire('loadend');
    this.readyState = 0;
  };
  P.getAllResponseHeaders = function () { return this.readyState >= 2 ? this._headerLines : ''; };
  P.getResponseHeader = function (name) {
    var v = this._responseHeaders[String(name).toLowerCase()];
    return v === undefined ? null : v;
  };
  global.XMLHttpRequest = XMLHttpRequest;
})(this);
)JS";

HttpRequest::Type typeOf(const std::string& method) {
    if (method == "GET") return HttpRequest::Type::GET;
    if (method == "POST") return HttpRequest::Type::POST;
    if (method == "PUT") return HttpRequest::Type::PUT;
    if (method == "DELETE") return HttpRequest::Type::DELETE;
    if (method == "HEAD") return HttpRequest::Type::HEAD;
    if (method == "PATCH") return HttpRequest::Type::PATCH;
    return HttpRequest::Type::UNKNOWN;
}

// nativeSend(method, url, headers[], body, timeoutMs, callback)
bool nativeSend(const se::ValueArray& args, se::Object*, se::Value*) {
    if (args.size() != 6 || !args[0].isString() || !args[1].isString() || !args[2].isObject() || !args[3].isString() ||
        !args[4].isNumber() || !args[5].isObject() || !args[5].toObject()->isFunction()) {
        fnd::NSLog(kLogBadSend);
        return false;
    }
    auto request = std::make_shared<HttpRequest>();
    request->setRequestType(typeOf(args[0].toString()));
    request->setUrl(args[1].toString());
    std::vector<std::string> headers;
    uint32_t n = 0;
    if (args[2].toObject()->getArrayLength(&n)) {
        for (uint32_t i = 0; i < n; ++i) {
            se::Value line;
            if (args[2].toObject()->getArrayElement(i, &line) && line.isString()) headers.push_back(line.toString());
        }
    }
    request->setHeaders(headers);
    request->setRequestData(args[3].toString());
    double timeoutMs = args[4].toNumber();
    if (timeoutMs > 0) request->setTimeout(timeoutMs / 1000.0);
    std::shared_ptr<se::Object> callback = args[5].toObjectPtr();
    request->setResponseCallback([callback](HttpClient*, const std::shared_ptr<HttpResponse>& response) {
        se::ValueArray values{se::Value(response->isSucceed()), se::Value(static_cast<double>(response->getResponseCode())),
                              se::Value(response->getResponseHeader()), se::Value(response->getResponseData()),
                              se::Value(response->getErrorBuffer())};
        callback->call(values, nullptr);
    });
    HttpClient::getInstance()->sendImmediate(std::move(request));
    return true;
}

bool install(se::Object* global) {
    auto fn = se::Object::createFunction(kSendFunction, nativeSend);
    if (!fn || !global->setProperty(kSendFunction, se::Value(fn))) return false;
    return se::ScriptEngine::getInstance()->evalString(kClassSource, 0, nullptr, "XMLHttpRequest.js");
}

}  // namespace

void registerXMLHttpRequest() {
    static std::once_flag once;
    std::call_once(once, [] { se::ScriptEngine::getInstance()->addRegisterCallback(install); });
}

// Programs that link this library whole get the class without a call.
[[maybe_unused]] static const bool kRegistered = (registerXMLHttpRequest(), true);

}  // namespace cc::network
