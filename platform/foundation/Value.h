#pragma once
// Property-list value: the one value type shared by Info.plist, user defaults, JSON
// results, notification objects and the reflection bridge's object arguments.
// A null value stands for nil. Values are plain data and may be copied across threads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fnd {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

struct Data {
    std::vector<uint8_t> bytes;
    bool operator==(const Data&) const = default;
};
struct Date {
    double secondsSince1970 = 0;  // the platform's reference is 2001; we keep the Unix epoch
    bool operator==(const Date&) const = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t{i}) {}
    Value(int64_t i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isString() const { return kind() == Kind::String; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Real || kind() == Kind::Bool; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Typed access; the fallback is returned when the value is of another kind.
    const std::string& stringOr(const std::string& fallback) const;
    std::string stringOr(const char* fallback = "") const;
    double numberOr(double fallback = 0) const;  // booleans count as 0 and 1
    int64_t integerOr(int64_t fallback = 0) const;
    bool boolOr(bool fallback = false) const;
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Array* array() const { return std::get_if<Array>(&v_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }

    // Member of a dictionary; null when this is not a dictionary or has no such key.
    const Value& operator[](const std::string& key) const;

    // The platform's description text: a string as itself, numbers in decimal,
    // arrays and dictionaries in the old-style property-list form.
    std::string description() const;

    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

// JSON: parse gives nullopt for text that is not JSON. Numbers without a fraction become
// integers. toJSON writes compact JSON (data and dates as strings).
std::optional<Value> parseJSON(const std::string& text);
std::string toJSON(const Value& v);

// Property lists (XML or binary). readPlist gives nullopt when the file is missing or unreadable.
// A list nested deeper than 512 levels is unreadable too (with a log line naming it), as is
// one the reader would abort on (foundation/PlistDepth.h).
std::optional<Value> readPlistFile(const std::string& path);
std::optional<Value> parsePlist(const std::string& bytes, const std::string& name = "");
bool writeXMLPlistFile(const Value& v, const std::string& path);  // written atomically

}  // namespace fnd
