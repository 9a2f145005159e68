#include "engine/network/XMLHttpRequest.h"

#include <memory>
#include <mutex>

#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "engine/network/XMLHttpRequestNative.h"
#include "engine/network/XMLHttpRequestScript.h"  // the script class: XMLHttpRequest.js, made at build
#include "foundation/Log.h"

namespace cc::network {
namespace {

// Logged alone when the script yields no factory or the factory returns no function, and passed
// along with the exception when the factory throws.
constexpr const char* kLogInstallFailed = "XMLHttpRequest: the script class did not install";

// The shutdown function of the running context.
std::shared_ptr<se::Object>& endAllFunction() {
    // Allocated on first use and never freed, so no static destructor lets go of a script object
    // at process exit. It holds null until install succeeds, and again once endEveryRequest has
    // taken the function out.
    static auto* fn = new std::shared_ptr<se::Object>();
    return *fn;
}

bool install(se::Object* global) {
    auto* engine = se::ScriptEngine::getInstance();
    se::Value factory;
    // The class's own file, evaluated as it stands from its line 1 under its own name, so that stack traces
    // and error lines name XMLHttpRequest.js and the file's own line numbers.
    if (!engine->evalString(kXMLHttpRequestScript, sizeof(kXMLHttpRequestScript) - 1, &factory, "XMLHttpRequest.js") ||
        !factory.isObject()) {
        fnd::NSLog(kLogInstallFailed);
        return false;
    }
    JSContextRef ctx = engine->_getContext();
    JSValueRef args[] = {global->_getJSObject(), xhr::makeNativeObject(ctx)};
    JSValueRef exception = nullptr;
    JSValueRef endAll = JSObjectCallAsFunction(ctx, factory.toObject()->_getJSObject(), nullptr, 2, args, &exception);
    if (exception || !endAll || !JSValueIsObject(ctx, endAll)) {
        if (exception) engine->reportException(exception, kLogInstallFailed);
        else fnd::NSLog(kLogInstallFailed);
        return false;
    }
    endAllFunction() = se::Object::_createJSObject(JSValueToObject(ctx, endAll, nullptr));
    return true;
}

// Before the context goes: every request still running ends with its abort and loadend events.
void endEveryRequest() {
    // Moving the function out leaves the holder null, so a second call with no install in between
    // skips the script part. The local reference is dropped when this function returns, before
    // cleanup goes on.
    std::shared_ptr<se::Object> endAll = std::move(endAllFunction());
    // There is nothing to call when install failed or has not run. The script function uses
    // neither arguments nor a receiver. It works in rounds: it copies the active list, empties it,
    // and ends each request on the copy that is still sending. A handler may send again from those
    // events, which fills the list for the next round; the count stops at 100, so a handler that
    // resends every time cannot hold up shutdown for ever. With two running requests and handlers
    // that send nothing, one round is enough.
    if (endAll && endAll->isAlive()) endAll->call({}, nullptr);
    // Comes after the script's pass, because that pass still calls the native abort for its
    // requests and its handlers may start new ones. It also runs when there was no function to
    // call.
    xhr::abortAll();
}

}  // namespace

// May be called any number of times and from different threads; the two hooks are added once. An
// explicit call suits programs that link a static library in the usual way, where an object file
// is taken in only when something refers to it. The call is such a reference, and it brings in
// kRegistered as well, whose initialiser goes through the same flag.
void registerXMLHttpRequest() {
    // std::once_flag has a constexpr constructor, so the flag is ready even when the first call
    // comes during static initialisation.
    static std::once_flag once;
    std::call_once(once, [] {
        // endEveryRequest fires events into script, so it needs a context that can still run code;
        // that is why it is hooked in before cleanup and not after it.
        se::ScriptEngine::getInstance()->addBeforeCleanupCallback(endEveryRequest);
        // Only the function is handed over here. install needs the global object of a context,
        // which the engine supplies as its argument when it makes the call.
        se::ScriptEngine::getInstance()->addRegisterCallback(install);
    });
}

// Programs that link this library whole get the class without a call.
[[maybe_unused]] static const bool kRegistered = (registerXMLHttpRequest(), true);

}  // namespace cc::network
