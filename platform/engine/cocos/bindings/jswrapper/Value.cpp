/*
 * Makes the values that need more than a plain field, and reads numbers and strings with a default
 * for other kinds.
 */
#include "engine/cocos/bindings/jswrapper/Value.h"

#include <cmath>
#include <limits>

#include "engine/cocos/bindings/jswrapper/Object.h"

namespace se {

const Value Value::Undefined;
const Value Value::Null = Value::makeNull();

// A null pointer becomes Null; the type is read from o before the move empties it, as _type is
// declared first.
Value::Value(std::shared_ptr<Object> o) : _type(o ? Type::Object : Type::Null), _object(std::move(o)) {}

Value Value::makeNull() {
    Value v;
    v._type = Type::Null;
    return v;
}

Value Value::makeOther() {
    Value v;
    v._type = Type::Other;
    return v;
}

int32_t Value::toInt32() const {
    if (!isNumber() || std::isnan(_number)) return 0;
    // Clamped first, as casting an out-of-range double is undefined: 3e9 gives 2147483647, -2.7
    // truncates to -2.
    if (_number <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (_number >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(_number);
}

const std::string& Value::toString() const {
    static const std::string empty;
    return isString() ? _string : empty;
}

}  // namespace se
