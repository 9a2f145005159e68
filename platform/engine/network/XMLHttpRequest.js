// XMLHttpRequest over the host's native functions: (global, native) -> endAll, which ends every running request at shutdown.
(function (global, native) {
  'use strict';
  var nativeSend = native.send, nativeAbort = native.abort, parseURL = native.parseURL, decode = native.decode;
  var mimeCharset = native.mimeCharset, textContentType = native.textContentType;
  var now = native.now, log = native.log, report = native.report;
  var setTimer = global.setTimeout, clearTimer = global.clearTimeout;

  var TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  var NORMALIZED = { DELETE: 1, GET: 1, HEAD: 1, OPTIONS: 1, POST: 1, PUT: 1 };
  var FORBIDDEN = { CONNECT: 1, TRACE: 1, TRACK: 1 };
  // Header fields that frame a request or say where it goes: the request's own, never a script's.
  var RESERVED_HEADERS = { connection: 1, 'content-length': 1, expect: 1, host: 1, 'keep-alive': 1, te: 1, trailer: 1,
    'transfer-encoding': 1, upgrade: 1 };
  var METHOD_OVERRIDES = { 'x-http-method': 1, 'x-http-method-override': 1, 'x-method-override': 1 };
  var BODY_METHODS = { POST: 1, PUT: 1, PATCH: 1 };
  var LOG_RESERVED_HEADER = 'XMLHttpRequest: setRequestHeader ignores "%s": the request sets that field itself';
  var RESPONSE_TYPES = { '': 1, text: 1, arraybuffer: 1, json: 1 };
  var TIMED_OUT = -1001;
  var UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4;

  // ---- DOMException, where the context has none ----
  var DOMExceptionClass = global.DOMException;
  if (typeof DOMExceptionClass !== 'function') {
    var codes = { IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
      NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
      InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15, TypeMismatchError: 17,
      SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21, QuotaExceededError: 22,
      TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25 };
    DOMExceptionClass = function DOMException(message, name) {
      if (!(this instanceof DOMException)) throw new TypeError("Constructor DOMException requires 'new'");
      var text = message === undefined ? '' : String(message), kind = name === undefined ? 'Error' : String(name);
      Object.defineProperty(this, 'message', { value: text, writable: true, configurable: true });
      Object.defineProperty(this, 'name', { value: kind, writable: true, configurable: true });
      Object.defineProperty(this, 'code', { value: codes[kind] || 0, configurable: true });
      var stack = new Error(text).stack;
      if (stack) Object.defineProperty(this, 'stack', { value: stack, writable: true, configurable: true });
    };
    DOMExceptionClass.prototype = Object.create(Error.prototype, {
      constructor: { value: DOMExceptionClass, writable: true, configurable: true },
      toString: { value: function () { return this.name + ': ' + this.message; }, writable: true, configurable: true }
    });
    Object.keys(codes).forEach(function (name) {
      var constant = name.replace(/Error$/, '').replace(/([a-z])([A-Z])/g, '$1_$2').toUpperCase() + '_ERR';
      Object.defineProperty(DOMExceptionClass, constant, { value: codes[name], enumerable: true });
    });
    Object.defineProperty(global, 'DOMException', { value: DOMExceptionClass, writable: true, configurable: true });
  }
  function fail(name, operation, message) {
    return new DOMExceptionClass("Failed to execute '" + operation + "' on 'XMLHttpRequest': " + message, name);
  }
  function needs(count, given, operation) {
    if (given < count)
      throw new TypeError("Failed to execute '" + operation + "' on 'XMLHttpRequest': " + count +
                          ' arguments required, but only ' + given + ' present.');
  }
  // A ByteString argument: every character below 256.
  function byteString(value, operation) {
    var text = '' + value;
    if (/[^\u0000-\u00ff]/.test(text))
      throw new TypeError("Failed to execute '" + operation + "' on 'XMLHttpRequest': the value is not a valid ByteString.");
    return text;
  }

  // ---- events ----
  function ProgressEvent(type, target, loaded, total) {
    this.type = type; this.target = target; this.currentTarget = target; this.srcElement = target;
    this.lengthComputable = total > 0; this.loaded = loaded; this.total = total;
    this.timeStamp = now();
    this._stopped = false;
  }
  ProgressEvent.prototype = {
    constructor: ProgressEvent, eventPhase: 2, bubbles: false, cancelable: false, composed: false,
    defaultPrevented: false, isTrusted: true, returnValue: true, cancelBubble: false,
    NONE: 0, CAPTURING_PHASE: 1, AT_TARGET: 2, BUBBLING_PHASE: 3,
    preventDefault: function () {}, stopPropagation: function () {},
    stopImmediatePropagation: function () { this._stopped = true; },
    composedPath: function () { return [this.target]; }
  };

  // Listeners and handler attributes in the order they were added, as on any event target.
  function initTarget(target) {
    Object.defineProperty(target, '_listeners', { value: [], writable: true });
    Object.defineProperty(target, '_handlers', { value: {} });
  }
  function listenerOptions(options) {
    if (typeof options === 'boolean') return { capture: options, once: false };
    return { capture: !!(options && options.capture), once: !!(options && options.once) };
  }
  var targetMethods = {
    addEventListener: function (type, callback, options) {
      if (callback === null || callback === undefined) return;
      type = String(type);
      var o = listenerOptions(options), list = this._listeners;
      for (var i = 0; i < list.length; i++)
        if (!list[i].attribute && list[i].type === type && list[i].callback === callback && list[i].capture === o.capture) return;
      list.push({ type: type, callback: callback, capture: o.capture, once: o.once, attribute: false });
    },
    removeEventListener: function (type, callback, options) {
      type = String(type);
      var capture = listenerOptions(options).capture, list = this._listeners;
      for (var i = 0; i < list.length; i++) {
        var l = list[i];
        if (!l.attribute && l.type === type && l.callback === callback && l.capture === capture) {
          l.removed = true;
          list.splice(i, 1);
          return;
        }
      }
    }
  };
  // Calls every listener of the event; an exception in one is logged and the rest still run.
  function dispatch(target, event) {
    var list = target._listeners.slice();
    for (var i = 0; i < list.length; i++) {
      var l = list[i];
      if (l.removed || l.type !== event.type) continue;
      if (l.once) targetMethods.removeEventListener.call(target, l.type, l.callback, l.capture);
      var callback = l.attribute ? target._handlers[l.type] : l.callback;
      try {
        if (typeof callback === 'function') callback.call(target, event);
        else if (callback && typeof callback.handleEvent === 'function') callback.handleEvent(event);
      } catch (e) {
        report(e);
      }
      if (event._stopped) break;
    }
  }
  function fire(target, type, loaded, total) {
    var list = target._listeners, any = false;
    for (var i = 0; i < list.length && !any; i++) any = list[i].type === type;
    if (any) dispatch(target, new ProgressEvent(type, target, loaded || 0, total || 0));
  }
  function defineHandlers(proto, types) {
    types.forEach(function (type) {
      Object.defineProperty(proto, 'on' + type, {
        configurable: true, enumerable: true,
        get: function () { return this._handlers[type] || null; },
        set: function (value) {
          var fn = (typeof value === 'function' || (value !== null && typeof value === 'object')) ? value : null;
          var list = this._listeners, at = -1;
          for (var i = 0; i < list.length; i++) if (list[i].attribute && list[i].type === type) at = i;
          if (fn === null) {
            if (at >= 0) { list[at].removed = true; list.splice(at, 1); }
            delete this._handlers[type];
            return;
          }
          if (at < 0) list.push({ type: type, attribute: true, capture: false, once: false });
          this._handlers[type] = fn;
        }
      });
    });
  }
  var PROGRESS_TYPES = ['loadstart', 'progress', 'abort', 'error', 'load', 'timeout', 'loadend'];
  function hasListeners(target) { return target._listeners.length > 0; }

  function XMLHttpRequestUpload() { initTarget(this); }
  XMLHttpRequestUpload.prototype.addEventListener = targetMethods.addEventListener;
  XMLHttpRequestUpload.prototype.removeEventListener = targetMethods.removeEventListener;
  defineHandlers(XMLHttpRequestUpload.prototype, PROGRESS_TYPES);

  // ---- helpers of the response ----
  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xFC00) === 0xDC00) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }
  function own(table, key) { return Object.prototype.hasOwnProperty.call(table, key); }
  // Is the field one a script may not set? A method override naming a refused method counts.
  function reservedHeader(key, value) {
    if (own(RESERVED_HEADERS, key) || key.indexOf('proxy-') === 0) return true;
    if (!own(METHOD_OVERRIDES, key)) return false;
    return value.split(',').some(function (m) { return own(FORBIDDEN, m.replace(/^[\t ]+|[\t ]+$/g, '').toUpperCase()); });
  }

  // ---- the request object ----
  var active = [];  // requests whose fetch is running, for the host's shutdown
  function forget(xhr) {
    var i = active.indexOf(xhr);
    if (i >= 0) active.splice(i, 1);
  }

  function XMLHttpRequest() {
    if (!(this instanceof XMLHttpRequest)) throw new TypeError("Constructor XMLHttpRequest requires 'new'");
    initTarget(this);
    Object.defineProperty(this, '_s', { value: {
      state: UNSENT, send: false, method: 'GET', url: null, headers: [], responseType: '', timeout: 0,
      withCredentials: false, upload: null, overrideCharset: null, gen: 0, id: 0, timer: 0,
      start: 0, uploadComplete: true, uploadListener: false, uploadLength: 0 } });
    resetResponse(this._s);
  }
  function resetResponse(s) {
    s.status = 0; s.statusText = ''; s.headerList = []; s.responseURL = ''; s.body = null; s.text = null;
    s.json = undefined; s.failed = true; s.contentType = null;
  }
  var P = XMLHttpRequest.prototype;
  P.addEventListener = targetMethods.addEventListener;
  P.removeEventListener = targetMethods.removeEventListener;
  defineHandlers(P, PROGRESS_TYPES.concat(['readystatechange']));
  [['UNSENT', UNSENT], ['OPENED', OPENED], ['HEADERS_RECEIVED', HEADERS_RECEIVED], ['LOADING', LOADING], ['DONE', DONE]]
    .forEach(function (c) {
      Object.defineProperty(XMLHttpRequest, c[0], { value: c[1], enumerable: true });
      Object.defineProperty(P, c[0], { value: c[1], enumerable: true });
    });

  // Stops the running fetch, if any; its answer never reaches this object.
  function terminate(xhr) {
    var s = xhr._s;
    s.gen++;
    if (s.id) { nativeAbort(s.id); s.id = 0; }
    if (s.timer) { clearTimer(s.timer); s.timer = 0; }
    forget(xhr);
  }
  function stale(xhr, gen) { return xhr._s.gen !== gen; }

  // The end of a request that failed, timed out or was aborted. From DONE on, every event of
  // the end comes, whatever a handler calls (abort() then only resets the object to UNSENT):
  // a request ends with exactly one loadend.
  function requestError(xhr, type) {
    var s = xhr._s;
    s.state = DONE; s.send = false;
    resetResponse(s);
    fire(xhr, 'readystatechange');
    if (!s.uploadComplete) {
      s.uploadComplete = true;
      if (s.uploadListener) {
        fire(s.upload, type, 0, 0);
        fire(s.upload, 'loadend', 0, 0);
      }
    }
    fire(xhr, type, 0, 0);
    fire(xhr, 'loadend', 0, 0);
  }

  function armTimer(xhr) {
    var s = xhr._s;
    if (s.timer) { clearTimer(s.timer); s.timer = 0; }
    if (!s.send || !s.timeout) return;
    var gen = s.gen;
    var left = s.start + s.timeout - now();
    s.timer = setTimer(function () {
      s.timer = 0;
      if (stale(xhr, gen) || !s.send) return;
      terminate(xhr);
      requestError(xhr, 'timeout');
    }, left > 0 ? left : 0);
  }

  P.open = function (method, url, async, username, password) {
    needs(2, arguments.length, 'open');
    method = byteString(method, 'open');
    if (!TOKEN.test(method)) throw fail('SyntaxError', 'open', "'" + method + "' is not a valid HTTP method.");
    var upper = method.toUpperCase();
    if (FORBIDDEN[upper]) throw fail('SecurityError', 'open', "'" + method + "' HTTP method is unsupported.");
    if (NORMALIZED[upper]) method = upper;
    // The user name and password, when given, become the URL's credentials.
    var user = username === undefined || username === null ? null : String(username);
    var secret = password === undefined || password === null ? null : String(password);
    var parsed = parseURL('' + url, user, secret);
    if (parsed === null) throw fail('SyntaxError', 'open', "Invalid URL");
    if (arguments.length >= 3 && !async)
      throw fail('InvalidAccessError', 'open', 'synchronous requests are not supported (they would block the main thread).');
    var s = this._s;
    terminate(this);
    s.send = false; s.uploadListener = false; s.uploadComplete = true;
    s.method = method; s.url = parsed; s.headers = [];
    resetResponse(s);
    if (s.state !== OPENED) {
      s.state = OPENED;
      fire(this, 'readystatechange');
    }
  };

  P.setRequestHeader = function (name, value) {
    needs(2, arguments.length, 'setRequestHeader');
    name = byteString(name, 'setRequestHeader');
    value = byteString(value, 'setRequestHeader');
    var s = this._s;
    if (s.state !== OPENED || s.send) throw fail('InvalidStateError', 'setRequestHeader', "The object's state must be OPENED.");
    value = value.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
    if (!TOKEN.test(name)) throw fail('SyntaxError', 'setRequestHeader', "'" + name + "' is not a valid HTTP header field name.");
    if (/[\0\r\n]/.test(value))
      throw fail('SyntaxError', 'setRequestHeader', "'" + value + "' is not a valid HTTP header field value.");
    var key = name.toLowerCase();
    if (reservedHeader(key, value)) {
      log(LOG_RESERVED_HEADER.replace('%s', function () { return name; }));
      return;
    }
    for (var i = 0; i < s.headers.length; i++) {
      if (s.headers[i][0].toLowerCase() === key) { s.headers[i][1] += ', ' + value; return; }
    }
    s.headers.push([name, value]);
  };

  P.send = function (body) {
    var s = this._s;
    if (s.state !== OPENED || s.send) throw fail('InvalidStateError', 'send', "The object's state must be OPENED.");
    // Only these methods carry a body; for any other the body is dropped, as on the wire.
    if (!own(BODY_METHODS, s.method) || body === undefined) body = null;
    var payload = null, length = 0, textBody = false;
    if (body !== null) {
      if (body instanceof ArrayBuffer) { payload = body; length = body.byteLength; }
      else if (ArrayBuffer.isView(body)) {
        payload = body instanceof DataView ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength) : body;
        length = body.byteLength;
      } else { payload = String(body); length = utf8Length(payload); textBody = true; }
    }
    var headers = [], typeAt = -1;
    for (var i = 0; i < s.headers.length; i++) {
      headers.push(s.headers[i][0], s.headers[i][1]);
      if (s.headers[i][0].toLowerCase() === 'content-type') typeAt = headers.length - 1;
    }
    if (textBody) {
      if (typeAt < 0) headers.push('Content-Type', 'text/plain;charset=UTF-8');
      // A text body is sent as UTF-8: a charset the script named becomes UTF-8.
      else headers[typeAt] = textContentType(headers[typeAt]);
    }
    s.uploadComplete = payload === null;
    s.uploadLength = length;
    // Nobody can listen on an upload object never asked for.
    s.uploadListener = s.upload !== null && hasListeners(s.upload);
    s.send = true;
    var gen = s.gen;
    fire(this, 'loadstart', 0, 0);
    if (stale(this, gen) || s.state !== OPENED || !s.send) return;
    if (!s.uploadComplete && s.uploadListener) {
      fire(s.upload, 'loadstart', 0, length);
      if (stale(this, gen) || s.state !== OPENED || !s.send) return;
    }
    var self = this;
    s.start = now();
    s.id = nativeSend(s.method, s.url, headers, payload, s.timeout, function (ok, status, statusText, fields, data, errorText, errorCode, url) {
      finish(self, gen, ok, status, statusText, fields, data, errorText, errorCode, url);
    });
    active.push(this);
    armTimer(this);
  };

  // The host gives the status line and the fields already split, trimmed, in lower case and
  // sorted by name.
  function finish(xhr, gen, ok, status, statusText, fields, data, errorText, errorCode, url) {
    var s = xhr._s;
    if (stale(xhr, gen) || !s.send) return;
    s.id = 0;
    if (s.timer) { clearTimer(s.timer); s.timer = 0; }
    forget(xhr);
    xhr.errorText = errorText;
    if (!ok) {
      requestError(xhr, errorCode === TIMED_OUT && s.timeout > 0 ? 'timeout' : 'error');
      return;
    }
    if (!s.uploadComplete) {
      s.uploadComplete = true;
      if (s.uploadListener) {
        fire(s.upload, 'progress', s.uploadLength, s.uploadLength);
        if (stale(xhr, gen)) return;
        fire(s.upload, 'load', s.uploadLength, s.uploadLength);
        if (stale(xhr, gen)) return;
        fire(s.upload, 'loadend', s.uploadLength, s.uploadLength);
        if (stale(xhr, gen)) return;
      }
    }
    var statusLine = /^HTTP\/\S+\s+(\d+)\s?(.*)$/.exec(String(statusText));
    s.failed = false;
    s.status = status;
    s.statusText = statusLine ? statusLine[2] : '';
    s.headerList = fields || [];
    s.responseURL = url;
    s.body = data;
    s.contentType = headerValue(s, 'content-type');
    var received = data ? data.byteLength : 0;
    var declared = Number(headerValue(s, 'content-length'));
    var total = isFinite(declared) && declared > 0 ? declared : 0;
    s.state = HEADERS_RECEIVED;
    fire(xhr, 'readystatechange');
    if (stale(xhr, gen)) return;
    if (received > 0) {
      s.state = LOADING;
      fire(xhr, 'readystatechange');
      if (stale(xhr, gen)) return;
    }
    fire(xhr, 'progress', received, total);
    if (stale(xhr, gen)) return;
    s.state = DONE;
    s.send = false;
    // The request is over: its last events come whatever a handler calls (abort() now only
    // resets the object to UNSENT), so it ends with exactly one loadend.
    fire(xhr, 'readystatechange');
    fire(xhr, 'load', received, total);
    fire(xhr, 'loadend', received, total);
  }

  function asciiLower(text) {
    return text.replace(/[A-Z]+/g, function (upper) { return upper.toLowerCase(); });
  }
  function headerValue(s, name) {
    for (var i = 0; i < s.headerList.length; i++) if (s.headerList[i][0] === name) return s.headerList[i][1];
    return null;
  }

  P.abort = function () {
    var s = this._s;
    var running = (s.state === OPENED && s.send) || s.state === HEADERS_RECEIVED || s.state === LOADING;
    terminate(this);
    if (running) requestError(this, 'abort');
    if (s.state === DONE) {
      s.state = UNSENT;
      s.send = false;
      resetResponse(s);
    }
  };

  P.getAllResponseHeaders = function () {
    var s = this._s, out = '';
    for (var i = 0; i < s.headerList.length; i++) out += s.headerList[i][0] + ': ' + s.headerList[i][1] + '\r\n';
    return out;
  };
  P.getResponseHeader = function (name) {
    needs(1, arguments.length, 'getResponseHeader');
    return headerValue(this._s, asciiLower(byteString(name, 'getResponseHeader')));
  };
  P.overrideMimeType = function (mime) {
    needs(1, arguments.length, 'overrideMimeType');
    var s = this._s;
    if (s.state === LOADING || s.state === DONE)
      throw fail('InvalidStateError', 'overrideMimeType', "MimeType cannot be overridden when the state is LOADING or DONE.");
    // A text that is no MIME type overrides as application/octet-stream, which names no charset.
    s.overrideCharset = mimeCharset(String(mime), false);
  };

  function text(s) {
    if (s.text === null) {
      var label = s.contentType === null ? null : mimeCharset(s.contentType, true);
      if (s.overrideCharset !== null) label = s.overrideCharset;
      s.text = s.body ? decode(s.body, label || '') : '';
    }
    return s.text;
  }
  function accessor(name, get, set) {
    Object.defineProperty(P, name, { configurable: true, enumerable: true, get: get, set: set });
  }
  accessor('readyState', function () { return this._s.state; });
  accessor('status', function () { return this._s.status; });
  accessor('statusText', function () { return this._s.statusText; });
  accessor('responseURL', function () { return this._s.responseURL; });
  // Made when first asked for (most requests never are), then always the same object.
  accessor('upload', function () {
    var s = this._s;
    if (s.upload === null) s.upload = new XMLHttpRequestUpload();
    return s.upload;
  });
  accessor('responseXML', function () {
    var t = this._s.responseType;
    if (t !== '' && t !== 'document')
      throw new DOMExceptionClass("Failed to read the 'responseXML' property from 'XMLHttpRequest': the value is only accessible if the object's 'responseType' is '' or 'document'.", 'InvalidStateError');
    return null;
  });
  accessor('responseText', function () {
    var s = this._s;
    if (s.responseType !== '' && s.responseType !== 'text')
      throw new DOMExceptionClass("Failed to read the 'responseText' property from 'XMLHttpRequest': the value is only accessible if the object's 'responseType' is '' or 'text' (was '" + s.responseType + "').", 'InvalidStateError');
    if (s.state !== LOADING && s.state !== DONE) return '';
    return text(s);
  });
  accessor('response', function () {
    var s = this._s;
    if (s.responseType === '' || s.responseType === 'text') {
      if (s.state !== LOADING && s.state !== DONE) return '';
      return text(s);
    }
    if (s.state !== DONE || s.failed) return null;
    if (s.responseType === 'arraybuffer') return s.body;
    if (s.json === undefined) {
      try { s.json = s.body && s.body.byteLength ? JSON.parse(decode(s.body, 'utf-8')) : null; } catch (e) { s.json = null; }
    }
    return s.json;
  });
  accessor('responseType', function () { return this._s.responseType; }, function (value) {
    var s = this._s;
    if (s.state === LOADING || s.state === DONE)
      throw new DOMExceptionClass("Failed to set the 'responseType' property on 'XMLHttpRequest': the response type cannot be set if the object's state is LOADING or DONE.", 'InvalidStateError');
    value = String(value);
    if (RESPONSE_TYPES[value] === 1 && Object.prototype.hasOwnProperty.call(RESPONSE_TYPES, value)) { s.responseType = value; return; }
    if (value === 'blob' || value === 'document')
      log('XMLHttpRequest: responseType "' + value + '" is not offered here; it stays "' + s.responseType + '"');
  });
  accessor('timeout', function () { return this._s.timeout; }, function (value) {
    this._s.timeout = Number(value) >>> 0;  // as an unsigned long
    armTimer(this);
  });
  accessor('withCredentials', function () { return this._s.withCredentials; }, function (value) {
    var s = this._s;
    if ((s.state !== UNSENT && s.state !== OPENED) || s.send)
      throw new DOMExceptionClass("Failed to set the 'withCredentials' property on 'XMLHttpRequest': the value may only be set if the object's state is UNSENT or OPENED.", 'InvalidStateError');
    s.withCredentials = !!value;
  });

  // The host is shutting down: every request still running ends with abort and loadend.
  function endAll() {
    for (var round = 0; active.length && round < 100; round++) {
      var list = active.slice();
      active.length = 0;
      for (var i = 0; i < list.length; i++) {
        var xhr = list[i];
        if (!xhr._s.send) continue;
        terminate(xhr);
        requestError(xhr, 'abort');
      }
    }
  }

  Object.defineProperty(global, 'XMLHttpRequest', { value: XMLHttpRequest, writable: true, configurable: true });
  Object.defineProperty(global, 'XMLHttpRequestUpload', { value: XMLHttpRequestUpload, writable: true, configurable: true });
  return endAll;
})
