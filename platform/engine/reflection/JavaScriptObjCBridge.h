#pragma once
// The scripts' road to native class operations: jsb.reflection.callStaticMethod(className,
// selector, ...values) finds the class operation in the class registry, converts each value by
// the declared type of its parameter, calls the operation and converts its result back. Runs
// on the script (main) thread. Registered with the script engine's start.

#include <string>

#include "engine/cocos/bindings/jswrapper/Object.h"
#include "engine/cocos/bindings/jswrapper/Value.h"
#include "foundation/Runtime.h"

class JavaScriptObjCBridge {
public:
    // Result codes of a failed call.
    enum ErrorCode {
        JSO_ERR_OK = 0,
        JSO_ERR_TYPE_NOT_SUPPORT = -1,
        JSO_ERR_INVALID_ARGUMENTS = -2,
        JSO_ERR_METHOD_NOT_FOUND = -3,
        JSO_ERR_CLASS_NOT_FOUND = -5,
    };

    // Adds the bridge to the script engine's registrations (once per process).
    static void registerWithScriptEngine();
    // Installs jsb.reflection on the global object (the registration callback).
    static bool registerOn(se::Object* global);

    // values: the class name, the selector text, then one value per argument. On success the
    // converted result is in *ret; on failure *ret is undefined and the failure is logged.
    static bool callStaticMethod(const se::ValueArray& values, se::Value* ret);

    // One script value to the declared parameter type: true, or false with the log line that
    // says why.
    static bool convertArgument(const se::Value& value, objc::Type type, objc::Arg* out, std::string* why);
    // The operation's result back to a script value: true, or false with the log line.
    static bool convertResult(const objc::Arg& result, objc::Type type, se::Value* out, std::string* why);
};
