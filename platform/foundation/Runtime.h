#pragma once
// The class registry: the one way classes and selectors are found by name at run time.
// A class may have a factory (its plain initialiser), class operations by selector text
// with their declared parameter and result types, and the instance selectors it answers.
//
// Registration is one line per operation in the owning class's file:
//     OBJC_CLASS_METHOD(PlatformUtils, "getI18nStr:", &PlatformUtils::getI18nStr);
//     OBJC_CLASS(MyPlugin);                       // makeable by name
//     OBJC_INSTANCE_SELECTORS(MyPlugin, "applicationDidEnterBackground:");
// Registrations run in static initialisers; lookups are thread-safe.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/Value.h"

namespace objc {

// An object value crossing the bridge (text, number object, array, dictionary); null is nil.
using Id = fnd::Value;

// Declared types of parameters and results.
enum class Type { Void, Bool, Char, Short, Int, Long, LongLong, UChar, UShort, UInt, ULong, ULongLong, Float, Double, Object };

// The platform's type encoding of a declared type ("i", "B", "@", ...).
const char* typeEncoding(Type t);
bool isIntegerType(Type t);
bool isFloatingType(Type t);

// Converts a script number to an integer type: NaN gives 0, values beyond the type's range
// give its nearest limit, others are truncated toward zero.
template <typename I>
I numberToInteger(double d) {
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (d >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

// One argument or result. For integer types the value is in i (signed) or u (unsigned).
struct Arg {
    Type type = Type::Void;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    Id object;
};

struct ClassMethod {
    std::string selector;
    Type result = Type::Void;
    std::vector<Type> params;
    std::function<Arg(const std::vector<Arg>&)> invoke;
};

// Base of objects made by name. respondsToSelector consults the registry for the class the
// object was made as.
class Object {
public:
    virtual ~Object() = default;
    const std::string& className() const { return isa_; }
    bool respondsToSelector(const std::string& selector) const;

private:
    friend class Registry;
    std::string isa_;
};

struct ClassInfo {
    std::string name;
    std::function<std::shared_ptr<Object>()> make;  // empty when the class cannot be made by name
    // Shared and never changed once registered: a lookup hands out the record itself, and a
    // later registration of the same selector replaces it without touching a call in flight.
    std::map<std::string, std::shared_ptr<const ClassMethod>, std::less<>> classMethods;
    std::set<std::string> instanceSelectors;
};

class Registry {
public:
    static Registry& shared();

    bool registerClass(const std::string& name, std::function<std::shared_ptr<Object>()> make);
    bool addClassMethod(const std::string& cls, ClassMethod method);
    bool addInstanceSelectors(const std::string& cls, std::initializer_list<const char*> selectors);

    bool hasClass(const std::string& name) const;
    // A new instance made with the class's plain initialiser; null for an unknown class or one without a factory.
    std::shared_ptr<Object> make(const std::string& name) const;
    // A copy of the class operation, or false when the class or selector is unknown.
    bool findClassMethod(const std::string& cls, const std::string& selector, ClassMethod* out) const;
    // One locked lookup of both names, without copying the record: the operation, or null
    // with *classFound telling whether the class itself is known.
    std::shared_ptr<const ClassMethod> lookupClassMethod(std::string_view cls, std::string_view selector,
                                                         bool* classFound) const;
    bool respondsToInstanceSelector(const std::string& cls, const std::string& selector) const;
    // Moves on with every registration, without a lock: a caller that keeps what a lookup
    // found may use it for as long as the generation it read before that lookup is current,
    // and looks again once it has moved (so a class or operation registered later is found).
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    template <typename R, typename... A>
    bool addClassMethod(const std::string& cls, const std::string& selector, R (*fn)(A...));

private:
    void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }  // with m_ held

    mutable std::mutex m_;
    std::map<std::string, ClassInfo, std::less<>> classes_;
    std::atomic<uint64_t> generation_{1};
};

// ---- mapping of C++ types to declared types ----
namespace detail {
template <typename T> struct TypeOf;
template <> struct TypeOf<void> { static constexpr Type value = Type::Void; };
template <> struct TypeOf<bool> { static constexpr Type value = Type::Bool; };
template <> struct TypeOf<signed char> { static constexpr Type value = Type::Char; };
template <> struct TypeOf<short> { static constexpr Type value = Type::Short; };
template <> struct TypeOf<int> { static constexpr Type value = Type::Int; };
template <> struct TypeOf<long> { static constexpr Type value = Type::Long; };
template <> struct TypeOf<long long> { static constexpr Type value = Type::LongLong; };
template <> struct TypeOf<unsigned char> { static constexpr Type value = Type::UChar; };
template <> struct TypeOf<unsigned short> { static constexpr Type value = Type::UShort; };
template <> struct TypeOf<unsigned int> { static constexpr Type value = Type::UInt; };
template <> struct TypeOf<unsigned long> { static constexpr Type value = Type::ULong; };
template <> struct TypeOf<unsigned long long> { static constexpr Type value = Type::ULongLong; };
template <> struct TypeOf<float> { static constexpr Type value = Type::Float; };
template <> struct TypeOf<double> { static constexpr Type value = Type::Double; };
template <> struct TypeOf<Id> { static constexpr Type value = Type::Object; };
template <> struct TypeOf<std::string> { static constexpr Type value = Type::Object; };

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <typename T>
Bare<T> fromArg(const Arg& a) {
    using B = Bare<T>;
    if constexpr (std::is_same_v<B, bool>) return a.b;
    else if constexpr (std::is_same_v<B, Id>) return a.object;
    else if constexpr (std::is_same_v<B, std::string>) return a.object.isString() ? *a.object.string() : (a.object.isNull() ? std::string() : a.object.description());
    else if constexpr (std::is_floating_point_v<B>) return static_cast<B>(a.d);
    else if constexpr (std::is_unsigned_v<B>) return static_cast<B>(a.u);
    else return static_cast<B>(a.i);
}

template <typename R>
Arg toArg(R&& r) {
    using B = Bare<R>;
    Arg a;
    a.type = TypeOf<B>::value;
    if constexpr (std::is_same_v<B, bool>) a.b = r;
    else if constexpr (std::is_same_v<B, Id>) a.object = std::forward<R>(r);
    else if constexpr (std::is_same_v<B, std::string>) a.object = Id(std::forward<R>(r));
    else if constexpr (std::is_floating_point_v<B>) a.d = r;
    else if constexpr (std::is_unsigned_v<B>) a.u = r;
    else a.i = r;
    return a;
}

template <typename R, typename... A, size_t... I>
Arg call(R (*fn)(A...), const std::vector<Arg>& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        fn(fromArg<A>(args[I])...);
        return Arg{};
    } else {
        return toArg(fn(fromArg<A>(args[I])...));
    }
}
}  // namespace detail

template <typename R, typename... A>
bool Registry::addClassMethod(const std::string& cls, const std::string& selector, R (*fn)(A...)) {
    ClassMethod m;
    m.selector = selector;
    m.result = detail::TypeOf<detail::Bare<R>>::value;
    m.params = {detail::TypeOf<detail::Bare<A>>::value...};
    m.invoke = [fn](const std::vector<Arg>& args) {
        return detail::call(fn, args, std::index_sequence_for<A...>{});
    };
    return addClassMethod(cls, std::move(m));
}

}  // namespace objc

#define OBJC_CONCAT_(a, b) a##b
#define OBJC_CONCAT(a, b) OBJC_CONCAT_(a, b)
#define OBJC_CLASS_METHOD(Cls, selector, fn) \
    [[maybe_unused]] static const bool OBJC_CONCAT(objc_reg_, __LINE__) = ::objc::Registry::shared().addClassMethod(#Cls, selector, fn)
#define OBJC_CLASS(Cls)                                                                                              \
    [[maybe_unused]] static const bool OBJC_CONCAT(objc_cls_, __LINE__) = ::objc::Registry::shared().registerClass( \
        #Cls, [] { return std::static_pointer_cast<::objc::Object>(std::make_shared<Cls>()); })
#define OBJC_INSTANCE_SELECTORS(Cls, ...) \
    [[maybe_unused]] static const bool OBJC_CONCAT(objc_sel_, __LINE__) = ::objc::Registry::shared().addInstanceSelectors(#Cls, {__VA_ARGS__})
