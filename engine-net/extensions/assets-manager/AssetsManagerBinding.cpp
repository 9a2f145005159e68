/*
 * Makes the hot-update manager usable from scripts through JavaScriptCore. construct converts the
 * script's arguments, makes a manager and hangs a heap-allocated shared pointer to it on the new
 * object as private data; the functions get it back through managerOf and call the manager. When
 * the collector takes the object, finalizeManager queues the shared pointer, and a task on the
 * main run loop releases it. registerAssetsManagerOn builds the constructor and puts the functions
 * on its prototype, each inside a wrapper that logs a failed call.
 */
#include "extensions/assets-manager/AssetsManagerBinding.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

using cc::extension::AssetsManagerEx;
using cc::extension::EventAssetsManagerEx;

namespace {
constexpr const char* kClassName = "AssetsManager";
constexpr const char* kNamespace = "jsb";
constexpr const char* kWrongArgumentCount = "[SE_ERROR] (%s, %d): wrong number of arguments: %d, was expecting %d";
constexpr const char* kPreconditionFailed = "jsb: ERROR: File %s: Line: %d, Function: %s\n";
constexpr const char* kErrorProcessingArguments = "Error processing arguments";
constexpr const char* kFailedToInvoke = "[ERROR] Failed to invoke %s\n";
constexpr const char* kConstructorName = "js_cc_extension_AssetsManager_constructor";
constexpr const char* kConstructorFailed = "jsb.AssetsManager: the manager could not be made";
constexpr const char* kNumberFormat = "%.17g";

using Manager = std::shared_ptr<AssetsManagerEx>;

// Measures the text with a first call and writes it with a second, so no length is cut. The size
// passed is one more than the string's, because the closing zero goes where the string keeps its
// own. A formatting error gives an empty string.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}

// The default argument is evaluated where the function is called, so the log names the file and
// line of the binding and not of this helper.
bool argumentCountIs(size_t given, size_t expected, std::source_location at = std::source_location::current()) {
    if (given == expected) return true;
    fnd::NSLog(format(kWrongArgumentCount, at.file_name(), static_cast<int>(at.line()), static_cast<int>(given),
                      static_cast<int>(expected)));
    return false;
}

// Logs a failed argument conversion of the binding; false to fail the call.
bool argumentsFailed(const char* binding, std::source_location at = std::source_location::current()) {
    fnd::NSLog(format(kPreconditionFailed, at.file_name(), static_cast<int>(at.line()), binding));
    fnd::NSLog(kErrorProcessingArguments);
    return false;
}

// A script value as text: a string as it is, a number as "%.17g", undefined and null as "".
bool toText(const se::Value& value, std::string* out) {
    switch (value.getType()) {
        case se::Value::Type::String: *out = value.toString(); return true;
        // Seventeen significant digits keep a double exact: 1.5 becomes "1.5", while 0.1 becomes
        // "0.10000000000000001".
        case se::Value::Type::Number: *out = format(kNumberFormat, value.toNumber()); return true;
        case se::Value::Type::Undefined:
        case se::Value::Type::Null: out->clear(); return true;
        // Booleans and objects are refused: true does not turn into "true".
        default: return false;
    }
}

// ---- the class and the managers behind its objects ----

// Managers whose script objects were collected; released on the main run loop, outside the
// collector.
std::mutex& releaseMutex() {
    static std::mutex m;
    return m;
}
std::vector<Manager>& releasePending() {
    static auto* pending = new std::vector<Manager>();  // lives for the process
    return *pending;
}
// The list is swapped out under the lock, and the managers die with the local vector after the
// lock is released, so a collector that is queueing another one never waits for their destructors.
// When three objects are collected together, the first task may release all three, and the other
// two find an empty list.
void releaseCollected() {
    std::vector<Manager> dying;
    {
        std::lock_guard<std::mutex> lock(releaseMutex());
        dying.swap(releasePending());
    }
}

// Runs inside the garbage collector, where JavaScriptCore forbids anything that could allocate
// script objects or start another collection. Destroying a manager may let go of script functions
// held by its callbacks, so the manager is only queued here.
void finalizeManager(JSObjectRef object) {
    auto* slot = static_cast<Manager*>(JSObjectGetPrivate(object));
    if (!slot) return;
    {
        std::lock_guard<std::mutex> lock(releaseMutex());
        releasePending().push_back(std::move(*slot));
    }
    // Frees just the emptied shared pointer; the manager itself is now owned by the queue.
    delete slot;
    fnd::RunLoop::main().post(releaseCollected);
}

// Made on first use. The same class must serve construct and the test in managerOf, which
// recognizes objects by it.
JSClassRef managerClass() {
    static JSClassRef cls = [] {
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = kClassName;
        def.finalize = finalizeManager;
        return JSClassCreate(&def);  // kept for the process
    }();
    return cls;
}

// The class is tested before the private pointer is read: a script can call a function with any
// object as this, and another class's private data must not be cast to a Manager. The shared
// pointer is returned by value, so the manager outlives the call even if the script object is
// collected meanwhile.
Manager managerOf(se::Object* object) {
    if (!object || !object->isAlive()) return nullptr;
    JSContextRef ctx = se::ScriptEngine::getInstance()->_getContext();
    if (!JSValueIsObjectOfClass(ctx, object->_getJSObject(), managerClass())) return nullptr;
    auto* slot = static_cast<Manager*>(JSObjectGetPrivate(object->_getJSObject()));
    return slot ? *slot : nullptr;
}

// Each getter answers from its own copy of the value, so a script may keep the object after the
// callback has returned and the event is gone.
std::shared_ptr<se::Object> makeEventObject(const EventAssetsManagerEx& event) {
    auto object = se::Object::createPlainObject();
    if (!object) return nullptr;
    auto getter = [&](const char* name, se::Value value) {
        object->defineFunction(name, [value](const se::ValueArray&, se::Object*, se::Value* rval) {
            *rval = value;
            return true;
        });
    };
    getter("getEventCode", se::Value(static_cast<int32_t>(event.getEventCode())));
    getter("getMessage", se::Value(event.getMessage()));
    getter("getAssetId", se::Value(event.getAssetId()));
    getter("getPercent", se::Value(event.getPercent()));
    getter("getPercentByFile", se::Value(event.getPercentByFile()));
    getter("getDownloadedBytes", se::Value(event.getDownloadedBytes()));
    getter("getTotalBytes", se::Value(event.getTotalBytes()));
    getter("getDownloadedFiles", se::Value(static_cast<int32_t>(event.getDownloadedFiles())));
    getter("getTotalFiles", se::Value(static_cast<int32_t>(event.getTotalFiles())));
    return object;
}

AssetsManagerEx::VersionCompareHandle compareHandleOf(std::shared_ptr<se::Object> function) {
    // A handle that throws or answers no number counts the versions as the same.
    return [function](const std::string& versionA, const std::string& versionB) {
        se::Value result;
        if (!function->call({se::Value(versionA), se::Value(versionB)}, nullptr, &result) || !result.isNumber()) return 0;
        double d = result.toNumber();
        // Only the sign counts: 2.5 gives 1 and -0.1 gives -1, while NaN fails both tests and
        // gives 0.
        return d > 0 ? 1 : d < 0 ? -1 : 0;
    };
}

JSValueRef makeErrorValue(JSContextRef ctx, const char* message) {
    JSValueRef argument = JSValueMakeString(ctx, se::jsc::OwnedString::fromName(message).get());
    return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

// Runs for `new jsb.AssetsManager(...)`. Unlike the functions below, a failure here does reach the
// script: fail() logs it, sets the exception and returns null.
JSObjectRef construct(JSContextRef ctx, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    se::ValueArray args;
    for (size_t i = 0; i < argc; ++i) args.push_back(se::ScriptEngine::_toValue(ctx, argv[i]));
    auto fail = [&] {
        fnd::NSLog(format(kFailedToInvoke, kConstructorName));
        *exception = makeErrorValue(ctx, kConstructorFailed);
        return nullptr;
    };
    // Three arguments pass at once; any other count must be 2, so a call with four is logged as
    // expecting 2. From here on args[0] and args[1] exist.
    if (argc != 3 && !argumentCountIs(argc, 2)) return fail();
    std::string manifestUrl, storagePath;
    if (!toText(args[0], &manifestUrl) || !toText(args[1], &storagePath)) {
        argumentsFailed(kConstructorName);
        return fail();
    }
    Manager manager;
    // A third argument of null or undefined counts as not given, and the manager's own version
    // comparison is used.
    if (argc == 3 && !args[2].isNullOrUndefined()) {
        if (!args[2].isObject() || !args[2].toObject()->isFunction()) {
            argumentsFailed(kConstructorName);
            return fail();
        }
        manager = std::make_shared<AssetsManagerEx>(manifestUrl, storagePath, compareHandleOf(args[2].toObjectPtr()));
    } else {
        manager = std::make_shared<AssetsManagerEx>(manifestUrl, storagePath);
    }
    // The script object owns this heap-allocated shared pointer; finalizeManager is where it is
    // deleted.
    return JSObjectMake(ctx, managerClass(), new Manager(std::move(manager)));
}

// ---- the functions ----

bool js_cc_extension_AssetsManager_setHostUrl(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 1)) return false;
    Manager manager = managerOf(self);
    // No manager is not a failure: answering true keeps the wrapper from logging one.
    if (!manager) return true;
    std::string hostUrl;
    if (!toText(args[0], &hostUrl)) return argumentsFailed(__func__);
    manager->setHostUrl(hostUrl);
    return true;
}

bool js_cc_extension_AssetsManager_checkUpdate(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 0)) return false;
    // The local shared pointer keeps the manager alive through the call, during which the event
    // callback may already run script code.
    if (Manager manager = managerOf(self)) manager->checkUpdate();
    return true;
}

bool js_cc_extension_AssetsManager_prepareUpdate(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 0)) return false;
    if (Manager manager = managerOf(self)) manager->prepareUpdate();
    return true;
}

bool js_cc_extension_AssetsManager_update(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 0)) return false;
    if (Manager manager = managerOf(self)) manager->update();
    return true;
}

bool js_cc_extension_AssetsManager_downloadFailedAssets(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 0)) return false;
    if (Manager manager = managerOf(self)) manager->downloadFailedAssets();
    return true;
}

bool js_cc_extension_AssetsManager_getState(const se::ValueArray& args, se::Object* self, se::Value* rval) {
    if (!argumentCountIs(args.size(), 0)) return false;
    // Without a manager rval is left as the caller set it.
    if (Manager manager = managerOf(self)) *rval = se::Value(static_cast<int32_t>(manager->getState()));
    return true;
}

bool js_cc_extension_AssetsManager_setEventCallback(const se::ValueArray& args, se::Object* self, se::Value*) {
    if (!argumentCountIs(args.size(), 1)) return false;
    Manager manager = managerOf(self);
    if (!manager) return true;
    if (args[0].isNullOrUndefined()) {
        manager->setEventCallback(nullptr);
        return true;
    }
    if (!args[0].isObject() || !args[0].toObject()->isFunction()) return argumentsFailed(__func__);
    std::shared_ptr<se::Object> function = args[0].toObjectPtr();
    // The manager's callback shares ownership of the function object, until it is replaced,
    // removed or the manager dies.
    manager->setEventCallback([function](const EventAssetsManagerEx& event) {
        // Events arrive long after this call, when the function's script side may be gone; the
        // event is then dropped.
        if (!function->isAlive()) return;
        if (auto object = makeEventObject(event)) function->call({se::Value(object)}, nullptr);
    });
    return true;
}

using Binding = bool (*)(const se::ValueArray&, se::Object*, se::Value*);

// The engine's wrapper around a binding: a failed call is logged, and the script goes on.
se::Object::NativeFunction wrapped(const char* name, Binding binding) {
    // Keeps the bare name pointer, so the name must live as long as the function; the table below
    // passes string literals.
    return [name, binding](const se::ValueArray& args, se::Object* self, se::Value* rval) {
        if (!binding(args, self, rval)) fnd::NSLog(format(kFailedToInvoke, name));
        return true;
    };
}

// scriptName is what scripts call; bindingName appears only in the log of a failed call.
struct FunctionEntry {
    const char* scriptName;
    const char* bindingName;
    Binding binding;
};

// In the order registered.
const FunctionEntry kFunctions[] = {
    {"setHostUrl", "js_cc_extension_AssetsManager_setHostUrl", js_cc_extension_AssetsManager_setHostUrl},
    {"checkUpdate", "js_cc_extension_AssetsManager_checkUpdate", js_cc_extension_AssetsManager_checkUpdate},
    {"prepareUpdate", "js_cc_extension_AssetsManager_prepareUpdate", js_cc_extension_AssetsManager_prepareUpdate},
    {"update", "js_cc_extension_AssetsManager_update", js_cc_extension_AssetsManager_update},
    {"downloadFailedAssets", "js_cc_extension_AssetsManager_downloadFailedAssets",
     js_cc_extension_AssetsManager_downloadFailedAssets},
    {"getState", "js_cc_extension_AssetsManager_getState", js_cc_extension_AssetsManager_getState},
    {"setEventCallback", "js_cc_extension_AssetsManager_setEventCallback",
     js_cc_extension_AssetsManager_setEventCallback},
};
}  // namespace

// The global object must already have a jsb object, or nothing is installed and the answer is
// false.
bool registerAssetsManagerOn(se::Object* global) {
    se::Value jsb;
    if (!global || !global->getProperty(kNamespace, &jsb) || !jsb.isObject()) return false;
    JSContextRef ctx = se::ScriptEngine::getInstance()->_getContext();
    auto constructor = se::Object::_createJSObject(JSObjectMakeConstructor(ctx, managerClass(), construct));
    // Functions on the prototype are shared by the objects made with the constructor; the object a
    // function is called on selects the manager.
    se::Value prototype;
    if (!constructor || !constructor->getProperty("prototype", &prototype) || !prototype.isObject()) return false;
    for (const auto& entry : kFunctions)
        if (!prototype.toObject()->defineFunction(entry.scriptName, wrapped(entry.bindingName, entry.binding)))
            return false;
    // Set last, so a registration that failed on the way leaves no half-built class for scripts to
    // find.
    return jsb.toObject()->setProperty(kClassName, se::Value(constructor));
}

void registerAssetsManagerBinding() {
    static std::once_flag once;
    std::call_once(once, [] { se::ScriptEngine::getInstance()->addRegisterCallback(registerAssetsManagerOn); });
}

std::shared_ptr<AssetsManagerEx> assetsManagerOf(const se::Value& scriptObject) {
    return scriptObject.isObject() ? managerOf(scriptObject.toObject()) : nullptr;
}
