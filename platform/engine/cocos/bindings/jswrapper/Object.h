#pragma once
// A script object held from native code: the global object, plain objects, arrays and
// functions, native functions included. Holding one keeps the script object alive; once the
// script engine is cleaned up the object is dead and every call on it fails. Main thread only;
// the last reference may be dropped on any thread (the release is then done on the main thread).

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cocos/bindings/jswrapper/Value.h"

namespace se {

class Object : public std::enable_shared_from_this<Object> {
public:
    // A native function: the call's values, the receiver (null for a plain call) and the place
    // for its result (undefined unless set). Returning false makes the call throw an Error.
    using NativeFunction = std::function<bool(const ValueArray& args, Object* thisObject, Value* rval)>;

    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Null while the script engine is not started.
    static std::shared_ptr<Object> createPlainObject();
    static std::shared_ptr<Object> createArrayObject(uint32_t length = 0);
    static std::shared_ptr<Object> createFunction(const std::string& name, NativeFunction fn);

    bool setProperty(const std::string& name, const Value& value);
    // False (and undefined) when the property is missing or reading it throws.
    bool getProperty(const std::string& name, Value* out) const;
    bool defineFunction(const std::string& name, NativeFunction fn);
    std::vector<std::string> getAllKeys() const;

    bool isFunction() const;
    bool isArray() const;
    bool getArrayLength(uint32_t* length) const;
    bool getArrayElement(uint32_t index, Value* out) const;
    bool setArrayElement(uint32_t index, const Value& value);

    // Calls this function; false when it throws (the exception is logged) or this is no function.
    bool call(const ValueArray& args, Object* thisObject, Value* rval = nullptr);

    // Is the script engine this object belongs to still running?
    bool isAlive() const;

    // ---- for the script engine and bindings ----
    JSObjectRef _getJSObject() const { return _obj; }
    // Wraps (and keeps alive) a script object of the running context.
    static std::shared_ptr<Object> _createJSObject(JSObjectRef obj);

private:
    Object(JSObjectRef obj, uint64_t generation);
    JSObjectRef _obj;
    uint64_t _generation;
};

}  // namespace se
