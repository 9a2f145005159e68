// libcurl, loaded when the program first uses it rather than at every start.
//
// libcurl and the libraries it needs are a third of what the program loads before it can run
// its first line, and the hall's first frame needs none of them: the URL sessions, the
// scripts' XMLHttpRequest and the downloader only send requests later. This file defines the
// libcurl calls the program makes; each one looks up the library's own function (loaded once,
// on whichever thread comes first) and passes its arguments on. A program that also links
// libcurl directly gets the same functions.
//
// When the library cannot be loaded, one log line says why and every call fails the way
// libcurl reports failure: no handle, or an error code.

#include <curl/curl.h>
#include <cstdarg>

#include "foundation/LoadedLibrary.h"
#include "security/CryptoLibrary.h"

namespace {

fnd::LoadedLibrary& libcurl() {
    static auto* library = new fnd::LoadedLibrary("libcurl.so.4", "network: libcurl");
    return *library;
}

#define LH_CURL_FUNCTION(name) LH_LIBRARY_FUNCTION(libcurl(), name)

}  // namespace

extern "C" {

// Names in parentheses: curl.h may define some of these as type-checking macros.

CURLcode(curl_global_init)(long flags) {
    sec::setUpOpenSSL();  // before libcurl's TLS library sets it up its own way
    LH_CURL_FUNCTION(curl_global_init);
    return fn ? fn(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void) {
    LH_CURL_FUNCTION(curl_easy_init);
    return fn ? fn() : nullptr;
}

// The value's type follows from the option's number range, as in the library itself.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    LH_CURL_FUNCTION(curl_easy_setopt);
    if (!fn) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = fn(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = fn(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = fn(handle, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = fn(handle, option, va_arg(args, curl_off_t));
    } else {
        result = fn(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every kind of information is read through a pointer.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    LH_CURL_FUNCTION(curl_easy_getinfo);
    if (!fn) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode result = fn(handle, info, va_arg(args, void*));
    va_end(args);
    return result;
}

CURLcode(curl_easy_perform)(CURL* handle) {
    LH_CURL_FUNCTION(curl_easy_perform);
    return fn ? fn(handle) : CURLE_FAILED_INIT;
}

void(curl_easy_cleanup)(CURL* handle) {
    LH_CURL_FUNCTION(curl_easy_cleanup);
    if (fn) fn(handle);
}

void(curl_easy_reset)(CURL* handle) {
    LH_CURL_FUNCTION(curl_easy_reset);
    if (fn) fn(handle);
}

const char*(curl_easy_strerror)(CURLcode code) {
    LH_CURL_FUNCTION(curl_easy_strerror);
    return fn ? fn(code) : "libcurl is not available";
}

void(curl_free)(void* p) {
    LH_CURL_FUNCTION(curl_free);
    if (fn) fn(p);
}

struct curl_slist*(curl_slist_append)(struct curl_slist* list, const char* text) {
    LH_CURL_FUNCTION(curl_slist_append);
    return fn ? fn(list, text) : nullptr;
}

void(curl_slist_free_all)(struct curl_slist* list) {
    LH_CURL_FUNCTION(curl_slist_free_all);
    if (fn) fn(list);
}

CURLM*(curl_multi_init)(void) {
    LH_CURL_FUNCTION(curl_multi_init);
    return fn ? fn() : nullptr;
}

// As curl_easy_setopt: the value's type follows from the option's number range.
CURLMcode(curl_multi_setopt)(CURLM* multi, CURLMoption option, ...) {
    LH_CURL_FUNCTION(curl_multi_setopt);
    if (!fn) return CURLM_INTERNAL_ERROR;
    va_list args;
    va_start(args, option);
    CURLMcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = fn(multi, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = fn(multi, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = fn(multi, option, va_arg(args, void (*)()));
    } else {
        result = fn(multi, option, va_arg(args, curl_off_t));
    }
    va_end(args);
    return result;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* handle) {
    LH_CURL_FUNCTION(curl_multi_add_handle);
    return fn ? fn(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* handle) {
    LH_CURL_FUNCTION(curl_multi_remove_handle);
    return fn ? fn(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running) {
    LH_CURL_FUNCTION(curl_multi_perform);
    return fn ? fn(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs, int* ready) {
    LH_CURL_FUNCTION(curl_multi_poll);
    return fn ? fn(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode(curl_multi_wakeup)(CURLM* multi) {
    LH_CURL_FUNCTION(curl_multi_wakeup);
    return fn ? fn(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* left) {
    LH_CURL_FUNCTION(curl_multi_info_read);
    return fn ? fn(multi, left) : nullptr;
}

CURLMcode(curl_multi_cleanup)(CURLM* multi) {
    LH_CURL_FUNCTION(curl_multi_cleanup);
    return fn ? fn(multi) : CURLM_INTERNAL_ERROR;
}

CURLU*(curl_url)(void) {
    LH_CURL_FUNCTION(curl_url);
    return fn ? fn() : nullptr;
}

void(curl_url_cleanup)(CURLU* url) {
    LH_CURL_FUNCTION(curl_url_cleanup);
    if (fn) fn(url);
}

CURLUcode(curl_url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    LH_CURL_FUNCTION(curl_url_set);
    return fn ? fn(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode(curl_url_get)(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    LH_CURL_FUNCTION(curl_url_get);
    return fn ? fn(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
