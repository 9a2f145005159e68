// The log line of a promise rejection that no handler takes: JavaScriptCore calls the
// context's rejection callback once the microtasks of a turn have run and a rejected promise
// is still without a handler. The line gives the reason and, when the reason is an error
// object, where it was made; the scripts keep running. Main thread, like the script engine.

#include <JavaScriptCore/JavaScript.h>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"

// Exported by JavaScriptCore, declared in its private headers only.
extern "C" JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function,
                                                                      JSValueRef* exception);

namespace se {
namespace {
constexpr const char* kUnhandledRejection = "Unhandled promise rejection:";

// (promise, reason)
JSValueRef onUnhandledRejection(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef*) {
    JSValueRef reason = argc >= 2 ? argv[1] : JSValueMakeUndefined(ctx);
    ScriptEngine::getInstance()->reportException(reason, kUnhandledRejection);
    return JSValueMakeUndefined(ctx);
}
}  // namespace

void trackPromiseRejections(JSGlobalContextRef ctx) {
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, jsc::OwnedString::fromName("onUnhandledRejection").get(),
                                                      onUnhandledRejection);
    JSGlobalContextSetUnhandledRejectionCallback(ctx, fn, nullptr);
}

}  // namespace se
