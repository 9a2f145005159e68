#pragma once
// A script value as native code sees it: undefined, null, number, boolean, string or object
// (functions and arrays are objects). Values are plain data except an object, which keeps its
// script object alive while held. Main thread only, like the script engine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace se {

class Object;

class Value {
public:
    // Other: a kind native code does not convert (a symbol, a big integer).
    enum class Type : char { Undefined = 0, Null, Number, Boolean, String, Object, Other };

    static const Value Undefined;
    static const Value Null;

    Value() = default;
    explicit Value(bool b) : _type(Type::Boolean), _boolean(b) {}
    explicit Value(double d) : _type(Type::Number), _number(d) {}
    explicit Value(int32_t i) : _type(Type::Number), _number(i) {}
    explicit Value(uint32_t u) : _type(Type::Number), _number(u) {}
    explicit Value(const char* s) : _type(Type::String), _string(s ? s : "") {}
    explicit Value(std::string s) : _type(Type::String), _string(std::move(s)) {}
    explicit Value(std::shared_ptr<Object> o);
    static Value makeNull();
    static Value makeOther();

    Type getType() const { return _type; }
    bool isUndefined() const { return _type == Type::Undefined; }
    bool isNull() const { return _type == Type::Null; }
    bool isNullOrUndefined() const { return isNull() || isUndefined(); }
    bool isNumber() const { return _type == Type::Number; }
    bool isBoolean() const { return _type == Type::Boolean; }
    bool isString() const { return _type == Type::String; }
    bool isObject() const { return _type == Type::Object; }

    // Typed access; another kind gives 0, false, "" or null.
    double toNumber() const { return isNumber() ? _number : 0; }
    int32_t toInt32() const;
    bool toBoolean() const { return isBoolean() && _boolean; }
    const std::string& toString() const;
    Object* toObject() const { return _object.get(); }
    const std::shared_ptr<Object>& toObjectPtr() const { return _object; }

    void setUndefined() { *this = Value(); }

private:
    Type _type = Type::Undefined;
    bool _boolean = false;
    double _number = 0;
    std::string _string;
    std::shared_ptr<Object> _object;
};

using ValueArray = std::vector<Value>;

}  // namespace se
