/*
 * Lets native code hold and use script objects, and lets scripts call native functions. Each
 * Object pairs a protected script reference with the engine generation it was wrapped in, and its
 * operations ask liveContext for a usable context first, failing or coming back empty when there
 * is none. Values cross through ScriptEngine's _toJSValue and _toValue, and the latter wraps
 * script objects by coming back to _createJSObject. In the other direction, createFunction
 * attaches a NativeFunctionData to a script object, and callNative fetches it whenever a script
 * calls that object.
 */
#include "engine/cocos/bindings/jswrapper/Object.h"

#include <exception>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/RunLoop.h"

namespace se {
namespace {
constexpr const char* kCallPrefix = "se::Object::call catch exception:";

// Belongs to the script function object, not to any Object wrapper: it lives until finalizeNative
// runs. An fn that captures an Object for its own function therefore keeps that function from
// being collected.
struct NativeFunctionData {
    std::string name;
    Object::NativeFunction fn;
};

// The current context when the object's engine generation is still running, else null.
JSContextRef liveContext(uint64_t generation) {
    // Both start and cleanup advance the generation. An object wrapped in generation 1 is dead at
    // 2 and stays dead when a restart makes it 3, even though a context is running again.
    auto* engine = ScriptEngine::getInstance();
    if (!engine->isValid() || engine->_getGeneration() != generation) return nullptr;
    return engine->_getContext();
}

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argc,
                      const JSValueRef argv[], JSValueRef* exception) {
    auto* data = static_cast<NativeFunctionData*>(JSObjectGetPrivate(function));
    if (!data || !data->fn) return JSValueMakeUndefined(ctx);
    ValueArray args;
    args.reserve(argc);
    for (size_t i = 0; i < argc; ++i) args.push_back(ScriptEngine::_toValue(ctx, argv[i]));
    // The wrappers for the receiver and the arguments last for this call only. An fn that wants
    // one later has to keep a shared_ptr, not the raw thisObject.
    std::shared_ptr<Object> self = thisObject ? Object::_createJSObject(thisObject) : nullptr;
    Value rval;
    bool ok = false;
    // Prepared before the call because two paths need it: fn returning false, and an exception
    // that is no std::exception. Neither carries a message of its own.
    std::string failure = data->name + ": native function failed";
    // A C++ exception must not unwind through the engine's frames, so it ends here and becomes a
    // script Error instead.
    try {
        ok = data->fn(args, self.get(), &rval);
    } catch (const std::exception& e) {
        failure = data->name + ": " + e.what();
    } catch (...) {
    }
    if (!ok) {
        if (exception) *exception = jsc::makeError(ctx, failure);
        return JSValueMakeUndefined(ctx);
    }
    return ScriptEngine::_toJSValue(ctx, rval);
}

void finalizeNative(JSObjectRef object) { delete static_cast<NativeFunctionData*>(JSObjectGetPrivate(object)); }

JSClassRef nativeFunctionClass() {
    static JSClassRef cls = [] {
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "NativeFunction";
        def.callAsFunction = callNative;
        def.finalize = finalizeNative;
        return JSClassCreate(&def);  // kept for the process
    }();
    return cls;
}
}  // namespace

Object::Object(JSObjectRef obj, uint64_t generation) : _obj(obj), _generation(generation) {
    // Protection is counted, so several wrappers of one script object each hold their own count
    // and can go in any order.
    if (JSContextRef ctx = liveContext(_generation)) JSValueProtect(ctx, _obj);
}

Object::~Object() {
    // Copied out because the posted release runs after this Object is gone. The generation is
    // checked when the release runs, as the engine may have been cleaned up in between; the
    // unprotect is then skipped.
    JSObjectRef obj = _obj;
    uint64_t generation = _generation;
    auto release = [obj, generation] {
        if (JSContextRef ctx = liveContext(generation)) JSValueUnprotect(ctx, obj);
    };
    if (fnd::RunLoop::isMainThread()) release();
    else fnd::RunLoop::main().post(release);
}

// Makes a new wrapper each time, so two Objects may stand for the same script object; compare
// _getJSObject(), not the pointers.
std::shared_ptr<Object> Object::_createJSObject(JSObjectRef obj) {
    auto* engine = ScriptEngine::getInstance();
    if (!obj || !engine->isValid()) return nullptr;
    return std::shared_ptr<Object>(new Object(obj, engine->_getGeneration()));
}

std::shared_ptr<Object> Object::createPlainObject() {
    auto* engine = ScriptEngine::getInstance();
    if (!engine->isValid()) return nullptr;
    return _createJSObject(JSObjectMake(engine->_getContext(), nullptr, nullptr));
}

std::shared_ptr<Object> Object::createArrayObject(uint32_t length) {
    auto* engine = ScriptEngine::getInstance();
    if (!engine->isValid()) return nullptr;
    JSObjectRef array = JSObjectMakeArray(engine->_getContext(), 0, nullptr, nullptr);
    if (!array) return nullptr;
    auto object = _createJSObject(array);
    // The length is set as a property because JSObjectMakeArray takes elements, not a size. A
    // length of 3 gives three holes, not three stored values.
    if (length > 0) object->setProperty("length", Value(length));
    return object;
}

std::shared_ptr<Object> Object::createFunction(const std::string& name, NativeFunction fn) {
    auto* engine = ScriptEngine::getInstance();
    if (!engine->isValid()) return nullptr;
    auto* data = new NativeFunctionData{name, std::move(fn)};
    JSContextRef ctx = engine->_getContext();
    JSObjectRef function = JSObjectMake(ctx, nativeFunctionClass(), data);
    // Native functions inherit from Function.prototype like any script function, so the
    // scripts can use call, apply and bind on them.
    JSValueRef ctor = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), jsc::OwnedString::fromName("Function").get(), nullptr);
    // If a script has replaced the global Function with something that is no object, this step is
    // skipped and the function can still be called directly.
    if (ctor && JSValueIsObject(ctx, ctor)) {
        JSValueRef prototype = JSObjectGetProperty(ctx, JSValueToObject(ctx, ctor, nullptr),
                                                   jsc::OwnedString::fromName("prototype").get(), nullptr);
        if (prototype) JSObjectSetPrototype(ctx, function, prototype);
    }
    return _createJSObject(function);
}

bool Object::isAlive() const { return liveContext(_generation) != nullptr; }

// A value holding a dead Object is stored as undefined, and that still counts as success. An
// exception from a setter gives false and is not logged.
bool Object::setProperty(const std::string& name, const Value& value) {
    JSContextRef ctx = liveContext(_generation);
    if (!ctx) return false;
    const jsc::OwnedString key = jsc::OwnedString::fromUtf8(name);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(ctx, _obj, key.get(), ScriptEngine::_toJSValue(ctx, value), kJSPropertyAttributeNone, &exception);
    return exception == nullptr;
}

bool Object::getProperty(const std::string& name, Value* out) const {
    if (out) out->setUndefined();
    JSContextRef ctx = liveContext(_generation);
    if (!ctx) return false;
    const jsc::OwnedString key = jsc::OwnedString::fromUtf8(name);
    // Separates a missing property from one that holds undefined: for {a: undefined}, "a" gives
    // true and "b" gives false. Inherited properties count as present.
    bool has = JSObjectHasProperty(ctx, _obj, key.get());
    JSValueRef exception = nullptr;
    JSValueRef v = has ? JSObjectGetProperty(ctx, _obj, key.get(), &exception) : nullptr;
    if (!has || exception) return false;
    if (out) *out = ScriptEngine::_toValue(ctx, v);
    return true;
}

bool Object::defineFunction(const std::string& name, NativeFunction fn) {
    auto function = createFunction(name, std::move(fn));
    return function && setProperty(name, Value(function));
}

std::vector<std::string> Object::getAllKeys() const {
    std::vector<std::string> keys;
    JSContextRef ctx = liveContext(_generation);
    if (!ctx) return keys;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, _obj);
    size_t count = JSPropertyNameArrayGetCount(names);
    // The names are borrowed from the array, so they are copied before its release. A name with a
    // lone surrogate comes out with U+FFFD and no longer finds its property.
    for (size_t i = 0; i < count; ++i) keys.push_back(jsc::toStdString(JSPropertyNameArrayGetNameAtIndex(names, i)));
    JSPropertyNameArrayRelease(names);
    return keys;
}

bool Object::isFunction() const {
    JSContextRef ctx = liveContext(_generation);
    return ctx && JSObjectIsFunction(ctx, _obj);
}

bool Object::isArray() const {
    JSContextRef ctx = liveContext(_generation);
    return ctx && JSValueIsArray(ctx, _obj);
}

bool Object::getArrayLength(uint32_t* length) const {
    Value v;
    // The array check comes first so that a plain object such as {length: 3} is refused. On
    // failure *length keeps its old value.
    if (!isArray() || !getProperty("length", &v) || !v.isNumber()) return false;
    if (length) *length = static_cast<uint32_t>(v.toNumber());
    return true;
}

// Unlike getProperty, a missing element is no failure: index 5 of a plain three-element array
// gives true and undefined.
bool Object::getArrayElement(uint32_t index, Value* out) const {
    if (out) out->setUndefined();
    JSContextRef ctx = liveContext(_generation);
    if (!ctx) return false;
    JSValueRef exception = nullptr;
    JSValueRef v = JSObjectGetPropertyAtIndex(ctx, _obj, index, &exception);
    if (exception) return false;
    if (out) *out = ScriptEngine::_toValue(ctx, v);
    return true;
}

bool Object::setArrayElement(uint32_t index, const Value& value) {
    JSContextRef ctx = liveContext(_generation);
    if (!ctx) return false;
    JSValueRef exception = nullptr;
    JSObjectSetPropertyAtIndex(ctx, _obj, index, ScriptEngine::_toJSValue(ctx, value), &exception);
    return exception == nullptr;
}

bool Object::call(const ValueArray& args, Object* thisObject, Value* rval) {
    // Cleared before the arguments are converted, so rval must not point at one of args.
    if (rval) rval->setUndefined();
    JSContextRef ctx = liveContext(_generation);
    if (!ctx || !JSObjectIsFunction(ctx, _obj)) return false;
    std::vector<JSValueRef> argv;
    argv.reserve(args.size());
    for (const auto& a : args) argv.push_back(ScriptEngine::_toJSValue(ctx, a));
    // A dead receiver is treated like none at all, and the engine then supplies its default
    // receiver.
    JSObjectRef self = thisObject && thisObject->isAlive() ? thisObject->_getJSObject() : nullptr;
    JSValueRef exception = nullptr;
    JSValueRef result = JSObjectCallAsFunction(ctx, _obj, self, argv.size(), argv.data(), &exception);
    if (exception) {
        ScriptEngine::getInstance()->reportException(exception, kCallPrefix);
        return false;
    }
    if (rval) *rval = ScriptEngine::_toValue(ctx, result);
    return true;
}

}  // namespace se
