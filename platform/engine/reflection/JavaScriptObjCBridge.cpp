#include "engine/reflection/JavaScriptObjCBridge.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "engine/cocos/bindings/jswrapper/JSCUtils.h"
#include "engine/cocos/bindings/jswrapper/ScriptEngine.h"
#include "foundation/Log.h"

namespace {
// The formats go through snprintf, so the values passed must match the placeholders in order and
// type: here two C strings and an int.
constexpr const char* kCallFailedFormat = "call (%s.%s) failed, result code: %d";
constexpr const char* kMethodNotFoundFormat = "%s.%s method isn't found!";
constexpr const char* kUnsupportedTypeFormat = "Unsupported argument type: %s";
constexpr const char* kUnsupportedValueFormat = "Unsupported argument type, se::Value::Type: %d";
constexpr const char* kDictionaryResult = "JavaScriptObjCBridge doesn't support to bind NSDictionary!";
constexpr const char* kTooFewValues = "JavaScriptObjCBridge: callStaticMethod needs a class name and a selector, got %d value(s)";
constexpr const char* kJsbName = "jsb";
constexpr const char* kReflectionName = "reflection";
constexpr const char* kCallStaticMethodName = "callStaticMethod";

template <typename... A>
std::string format(const char* fmt, A... args) {
    // The first pass writes nothing and only measures; the second fills a string of just that
    // size, its terminating zero landing in the slot std::string keeps for it. A format error
    // gives a negative count and so an empty text. The arguments pass through C varargs, hence
    // c_str() at the callers and not std::string.
    int n = std::snprintf(nullptr, 0, fmt, args...);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}

std::string unsupportedType(objc::Type type) { return format(kUnsupportedTypeFormat, objc::typeEncoding(type)); }

// A script number into an integer parameter: truncated toward zero, NaN as 0, beyond the
// type's range its nearest limit.
void setInteger(objc::Type type, double d, objc::Arg* a) {
    using objc::numberToInteger;
    using objc::Type;
    // Signed types are stored in i and unsigned ones in u. numberResult reads results by the same
    // split, so a new integer type has to be added to both.
    switch (type) {
        case Type::Char: a->i = numberToInteger<signed char>(d); break;
        case Type::Short: a->i = numberToInteger<short>(d); break;
        case Type::Int: a->i = numberToInteger<int>(d); break;
        case Type::Long: a->i = numberToInteger<long>(d); break;
        case Type::LongLong: a->i = numberToInteger<long long>(d); break;
        case Type::UChar: a->u = numberToInteger<unsigned char>(d); break;
        case Type::UShort: a->u = numberToInteger<unsigned short>(d); break;
        case Type::UInt: a->u = numberToInteger<unsigned int>(d); break;
        case Type::ULong: a->u = numberToInteger<unsigned long>(d); break;
        case Type::ULongLong: a->u = numberToInteger<unsigned long long>(d); break;
        default: break;
    }
}

// A float parameter cannot hold every double: beyond its range the value becomes an infinity.
double toFloatRange(double d) {
    // The range is tested here because converting a double beyond the float range is undefined in
    // C++. FLT_MAX is about 3.4e38, so 1e38 passes unchanged while 1e39 becomes INFINITY and -1e39
    // becomes -INFINITY.
    if (std::isnan(d) || std::isinf(d)) return d;
    if (d > FLT_MAX) return INFINITY;
    if (d < -FLT_MAX) return -INFINITY;
    return d;
}

// One converter per kind of declared parameter type.
bool convertToObject(const se::Value& v, objc::Arg* a, std::string* why) {
    // Text and numbers are wrapped as objects, but a boolean is refused, although objectResult
    // does hand a boolean object back to scripts. convertArgument calls this only for these three
    // kinds, after dealing with null and undefined itself.
    if (v.isString()) a->object = objc::Id(v.toString());
    else if (v.isNumber()) a->object = objc::Id(v.toNumber());
    else if (v.isBoolean()) {
        *why = unsupportedType(objc::Type::Object);
        return false;
    }
    return true;
}

bool convertToBool(const se::Value& v, objc::Arg* a, std::string* why) {
    if (v.isBoolean()) {
        a->b = v.toBoolean();
        return true;
    }
    // Numbers and strings never stand for a BOOL.
    *why = unsupportedType(objc::Type::Bool);
    return false;
}

bool convertToNumber(const se::Value& v, objc::Type type, objc::Arg* a, std::string* why) {
    if (!v.isNumber()) {
        // A boolean or a text is no number.
        *why = unsupportedType(type);
        return false;
    }
    double d = v.toNumber();
    // A Float argument also travels in the double field d, already brought into float range; a
    // Double keeps its value as it is.
    if (objc::isFloatingType(type)) a->d = type == objc::Type::Float ? toFloatRange(d) : d;
    else setInteger(type, d, a);
    return true;
}

// Script numbers are doubles, so 64-bit integers are exact only up to 2^53: a result of
// 9007199254740993 reaches the script as 9007199254740992.
se::Value numberResult(const objc::Arg& r, objc::Type type) {
    if (objc::isFloatingType(type)) return se::Value(r.d);
    switch (type) {
        case objc::Type::UChar:
        case objc::Type::UShort:
        case objc::Type::UInt:
        case objc::Type::ULong:
        case objc::Type::ULongLong: return se::Value(static_cast<double>(r.u));
        default: return se::Value(static_cast<double>(r.i));
    }
}

// Null becomes an empty value and simple kinds map directly. A dictionary is the one kind refused;
// the kinds left over, such as a list, arrive as their description text, not as a script object.
bool objectResult(const objc::Id& o, se::Value* out, std::string* why) {
    switch (o.kind()) {
        case fnd::Value::Kind::Null: *out = se::Value(); return true;
        case fnd::Value::Kind::String: *out = se::Value(*o.string()); return true;
        case fnd::Value::Kind::Bool: *out = se::Value(o.boolOr(false)); return true;
        case fnd::Value::Kind::Integer:
        case fnd::Value::Kind::Real: *out = se::Value(o.numberOr(0)); return true;
        case fnd::Value::Kind::Dictionary:
            *out = se::Value();
            *why = kDictionaryResult;
            return false;
        default: *out = se::Value(o.description()); return true;
    }
}

void logCallFailed(const std::string& cls, const std::string& selector, int code) {
    fnd::NSLog(format(kCallFailedFormat, cls.c_str(), selector.c_str(), code));
}
}  // namespace

// Chooses first by the kind of the script value, then by the declared parameter type. The work is
// done on a local Arg, so a failure leaves out untouched and writes only why; both pointers may be
// null. Null and undefined are accepted for whatever type is declared.
bool JavaScriptObjCBridge::convertArgument(const se::Value& value, objc::Type type, objc::Arg* out, std::string* why) {
    std::string reason;
    objc::Arg a;
    a.type = type;
    bool ok = true;
    switch (value.getType()) {
        case se::Value::Type::Undefined:
        case se::Value::Type::Null: break;  // nothing set: no object, 0 or NO
        case se::Value::Type::String:
        case se::Value::Type::Number:
        case se::Value::Type::Boolean:
            if (type == objc::Type::Object) ok = convertToObject(value, &a, &reason);
            else if (type == objc::Type::Bool) ok = convertToBool(value, &a, &reason);
            else if (objc::isIntegerType(type) || objc::isFloatingType(type)) ok = convertToNumber(value, type, &a, &reason);
            else {
                reason = unsupportedType(type);
                ok = false;
            }
            break;
        // Values of the other kinds, such as script objects, have no conversion; the reason
        // carries the number of the se::Value type.
        default:
            reason = format(kUnsupportedValueFormat, static_cast<int>(value.getType()));
            ok = false;
            break;
    }
    if (!ok) {
        if (why) *why = reason;
        return false;
    }
    if (out) *out = std::move(a);
    return true;
}

// Unlike convertArgument, a failure here does write out: it is reset to an empty value, so a
// caller cannot pick up a stale one.
bool JavaScriptObjCBridge::convertResult(const objc::Arg& result, objc::Type type, se::Value* out, std::string* why) {
    std::string reason;
    se::Value v;
    bool ok = true;
    if (type == objc::Type::Void) v = se::Value();
    else if (type == objc::Type::Bool) v = se::Value(result.b);
    else if (objc::isIntegerType(type) || objc::isFloatingType(type)) v = numberResult(result, type);
    else if (type == objc::Type::Object) ok = objectResult(result.object, &v, &reason);
    else {
        reason = unsupportedType(type);
        ok = false;
    }
    if (out) *out = ok ? v : se::Value();
    if (!ok && why) *why = reason;
    return ok;
}

namespace {
// The steps after the lookup of the two names (at every call, so a class registered later is
// found): the count of values, the conversion of each (convertAt), the call. False with the
// failure logged. The result is made in place in *returned (an Arg is large: one made empty
// first and then assigned would be cleared for nothing at every call).
template <typename ConvertAt>
bool invoke(const std::string& cls, const std::string& selector, bool classFound,
            const std::shared_ptr<const objc::ClassMethod>& method, size_t valueCount, ConvertAt convertAt,
            std::optional<objc::Arg>* returned, objc::Type* resultType) {
    if (!classFound) {
        logCallFailed(cls, selector, JavaScriptObjCBridge::JSO_ERR_CLASS_NOT_FOUND);
        return false;
    }
    if (!method) {
        fnd::NSLog(format(kMethodNotFoundFormat, cls.c_str(), selector.c_str()));
        logCallFailed(cls, selector, JavaScriptObjCBridge::JSO_ERR_METHOD_NOT_FOUND);
        return false;
    }
    if (valueCount != method->params.size()) {
        logCallFailed(cls, selector, JavaScriptObjCBridge::JSO_ERR_INVALID_ARGUMENTS);
        return false;
    }
    // Every argument is converted before the operation may run.
    std::vector<objc::Arg> args(method->params.size());
    for (size_t i = 0; i < method->params.size(); ++i) {
        std::string why;
        if (!convertAt(i, method->params[i], &args[i], &why)) {
            fnd::NSLog(why);
            logCallFailed(cls, selector, JavaScriptObjCBridge::JSO_ERR_TYPE_NOT_SUPPORT);
            return false;
        }
    }
    returned->emplace(method->invoke(args));
    *resultType = method->result;
    return true;
}

// The class name and the selector as the last call gave them: the scripts call the same few
// operations over and over, so while a name is the same script string its text is not made
// again. Each text the cache takes gets a serial number of its own, which names it to the
// operation cache below. Main thread only, like the bridge.
struct NameCache {
    uint64_t generation = 0;
    JSValueRef value = nullptr;  // protected while cached
    std::string text;
    uint64_t serial = 0;
};

uint64_t g_lastNameSerial = 0;

// The text of a name; *serial names the text while it stays in the cache, 0 when it is none.
const std::string& nameOf(JSContextRef ctx, JSValueRef v, NameCache& cache, uint64_t* serial) {
    static const std::string kNoName;
    const uint64_t generation = se::ScriptEngine::getInstance()->_getGeneration();
    const bool current = cache.value && cache.generation == generation;
    // A literal in the scripts is the same string each time it is evaluated; the cached value
    // is protected, so the same reference is the same string, known without asking the engine.
    if (current && v == cache.value) {
        *serial = cache.serial;
        return cache.text;
    }
    *serial = 0;
    if (!JSValueIsString(ctx, v)) return kNoName;
    if (current && JSValueIsStrictEqual(ctx, v, cache.value)) {
        *serial = cache.serial;
        return cache.text;
    }
    // A value of a context that is gone is not unprotected: it went with its context.
    if (current) JSValueUnprotect(ctx, cache.value);
    cache.value = v;
    cache.generation = generation;
    JSValueProtect(ctx, v);
    cache.text = se::jsc::valueToString(ctx, v);
    cache.serial = *serial = ++g_lastNameSerial;
    return cache.text;
}

// What the registry answered for the last pair of names, kept while the registry's generation
// is the one read before that lookup: a call of the same operation again takes no lock, and
// any registration since (a class or an operation added later) sends the next call to the
// registry again. Main thread only.
struct OperationCache {
    uint64_t registryGeneration = 0;
    uint64_t cls = 0, selector = 0;  // name serials
    bool classFound = false;
    std::shared_ptr<const objc::ClassMethod> method;
};

// jsb.reflection.callStaticMethod as the scripts reach it: straight from the script values,
// without the general native-function wrapper (no receiver object, no copy of every value).
// Behaves as callStaticMethod below, log lines and codes included; an exception from the
// operation becomes a script Error, as from any native function.
JSValueRef callFromScript(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception) {
    static NameCache classCache, selectorCache;
    static OperationCache operations;
    try {
        if (argc < 2) {
            fnd::NSLog(format(kTooFewValues, static_cast<int>(argc)));
            return JSValueMakeUndefined(ctx);
        }
        uint64_t clsSerial = 0, selectorSerial = 0;
        const std::string& cls = nameOf(ctx, argv[0], classCache, &clsSerial);
        const std::string& selector = nameOf(ctx, argv[1], selectorCache, &selectorSerial);
        const objc::Registry& registry = objc::Registry::shared();
        const uint64_t registryGeneration = registry.generation();
        bool classFound = false;
        std::shared_ptr<const objc::ClassMethod> method;
        if (clsSerial && selectorSerial && operations.cls == clsSerial && operations.selector == selectorSerial &&
            operations.registryGeneration == registryGeneration) {
            classFound = operations.classFound;
            method = operations.method;
        } else {
            method = registry.lookupClassMethod(cls, selector, &classFound);
            if (clsSerial && selectorSerial)
                operations = OperationCache{registryGeneration, clsSerial, selectorSerial, classFound, method};
        }
        auto convertAt = [&](size_t i, objc::Type type, objc::Arg* out, std::string* why) {
            JSValueRef v = argv[i + 2];
            if (type == objc::Type::Object && JSValueIsString(ctx, v)) {
                out->type = type;
                out->object = objc::Id(se::jsc::valueToString(ctx, v));
                return true;
            }
            return JavaScriptObjCBridge::convertArgument(se::ScriptEngine::_toValue(ctx, v), type, out, why);
        };
        std::optional<objc::Arg> returned;
        objc::Type resultType = objc::Type::Void;
        if (!invoke(cls, selector, classFound, method, argc - 2, convertAt, &returned, &resultType))
            return JSValueMakeUndefined(ctx);
        if (resultType == objc::Type::Object && returned->object.isString()) {
            return JSValueMakeString(ctx, se::jsc::OwnedString::fromUtf8(*returned->object.string()).get());
        }
        se::Value result;
        std::string why;
        if (!JavaScriptObjCBridge::convertResult(*returned, resultType, &result, &why)) {
            fnd::NSLog(why);
            return JSValueMakeUndefined(ctx);
        }
        return se::ScriptEngine::_toJSValue(ctx, result);
    } catch (const std::exception& e) {
        if (exception) *exception = se::jsc::makeError(ctx, std::string(kCallStaticMethodName) + ": " + e.what());
    } catch (...) {
        if (exception) *exception = se::jsc::makeError(ctx, std::string(kCallStaticMethodName) + ": native function failed");
    }
    return JSValueMakeUndefined(ctx);
}
}  // namespace

bool JavaScriptObjCBridge::callStaticMethod(const se::ValueArray& values, se::Value* ret) {
    se::Value ignored;
    se::Value& result = ret ? *ret : ignored;
    result.setUndefined();
    if (values.size() < 2) {
        fnd::NSLog(format(kTooFewValues, static_cast<int>(values.size())));
        return false;
    }
    const std::string cls = values[0].isString() ? values[0].toString() : std::string();
    const std::string selector = values[1].isString() ? values[1].toString() : std::string();
    auto convertAt = [&](size_t i, objc::Type type, objc::Arg* out, std::string* why) {
        return convertArgument(values[i + 2], type, out, why);
    };
    std::optional<objc::Arg> returned;
    objc::Type resultType = objc::Type::Void;
    bool classFound = false;
    auto method = objc::Registry::shared().lookupClassMethod(cls, selector, &classFound);
    if (!invoke(cls, selector, classFound, method, values.size() - 2, convertAt, &returned, &resultType)) return false;
    std::string why;
    if (!convertResult(*returned, resultType, &result, &why)) {
        fnd::NSLog(why);
        return false;
    }
    return true;
}

bool JavaScriptObjCBridge::registerOn(se::Object* global) {
    if (!global) return false;
    se::Value jsb;
    std::shared_ptr<se::Object> jsbObject;
    if (global->getProperty(kJsbName, &jsb) && jsb.isObject()) jsbObject = jsb.toObjectPtr();
    else {
        jsbObject = se::Object::createPlainObject();
        if (!jsbObject || !global->setProperty(kJsbName, se::Value(jsbObject))) return false;
    }
    auto reflection = se::Object::createPlainObject();
    if (!reflection) return false;
    JSContextRef ctx = se::ScriptEngine::getInstance()->_getContext();
    JSObjectRef fn =
        JSObjectMakeFunctionWithCallback(ctx, se::jsc::OwnedString::fromName(kCallStaticMethodName).get(), callFromScript);
    if (!fn) return false;
    se::Value function(se::Object::_createJSObject(fn));
    return reflection->setProperty(kCallStaticMethodName, function) && jsbObject->setProperty(kReflectionName, se::Value(reflection));
}

void JavaScriptObjCBridge::registerWithScriptEngine() {
    // Repeated calls, also from several threads, add the callback a single time.
    static std::once_flag once;
    std::call_once(once, [] { se::ScriptEngine::getInstance()->addRegisterCallback(registerOn); });
}
