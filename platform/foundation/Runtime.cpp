/*
 * Keeps one process-wide table, keyed by class name, of factories, class operations and instance
 * selectors, and answers lookups by text. Registrations fill a class's record under the registry's
 * mutex and then move the generation on, so callers that cache a lookup know to look again.
 * Instances get their class name from the registry when made by name, and their selector queries
 * come back to the same table. The type helpers classify and encode the declared types.
 */
#include "foundation/Runtime.h"

#include <algorithm>

#include "foundation/Log.h"

namespace objc {

const char* typeEncoding(Type t) {
    switch (t) {
        case Type::Void: return "v";
        case Type::Bool: return "B";
        case Type::Char: return "c";
        case Type::Short: return "s";
        case Type::Int: return "i";
        case Type::Long: return "l";
        case Type::LongLong: return "q";
        case Type::UChar: return "C";
        case Type::UShort: return "S";
        case Type::UInt: return "I";
        case Type::ULong: return "L";
        case Type::ULongLong: return "Q";
        case Type::Float: return "f";
        case Type::Double: return "d";
        case Type::Object: return "@";
    }
    return "?";
}

bool isIntegerType(Type t) {
    switch (t) {
        case Type::Char: case Type::Short: case Type::Int: case Type::Long: case Type::LongLong:
        case Type::UChar: case Type::UShort: case Type::UInt: case Type::ULong: case Type::ULongLong:
            return true;
        default: return false;
    }
}

bool isFloatingType(Type t) { return t == Type::Float || t == Type::Double; }

bool Object::respondsToSelector(const std::string& selector) const {
    return Registry::shared().respondsToInstanceSelector(isa_, selector);
}

Registry& Registry::shared() {
    // Allocated on first use, so registrations in other files' static initialisers can arrive in
    // any order, and never destroyed, so lookups still work while the program exits.
    static Registry* r = new Registry();
    return *r;
}

bool Registry::registerClass(const std::string& name, std::function<std::shared_ptr<Object>()> make) {
    std::lock_guard<std::mutex> lock(m_);
    // Finds or creates the record: selectors registered earlier for this name are kept, and a
    // second factory replaces the first.
    ClassInfo& c = classes_[name];
    c.name = name;
    c.make = std::move(make);
    changed();
    return true;
}

bool Registry::addClassMethod(const std::string& cls, ClassMethod method) {
    // A selector has one colon per parameter: "getI18nStr:" needs one declared type, "a:b:" two,
    // and a name without colons none.
    size_t colons = static_cast<size_t>(std::count(method.selector.begin(), method.selector.end(), ':'));
    if (colons != method.params.size()) {
        fnd::NSLog("objc: " + cls + "." + method.selector + " declares " + std::to_string(method.params.size()) +
                   " parameters; not registered");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_);
    ClassInfo& c = classes_[cls];
    c.name = cls;
    // Copied first because the right side of the assignment below runs before the index, and would
    // already have moved the text out of method.
    std::string selector = method.selector;
    c.classMethods[selector] = std::make_shared<const ClassMethod>(std::move(method));
    changed();
    return true;
}

bool Registry::addInstanceSelectors(const std::string& cls, std::initializer_list<const char*> selectors) {
    std::lock_guard<std::mutex> lock(m_);
    ClassInfo& c = classes_[cls];
    c.name = cls;
    for (const char* s : selectors) c.instanceSelectors.insert(s);
    changed();
    return true;
}

bool Registry::hasClass(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_);
    // True also for a class known only by its methods or selectors, for which make still returns
    // null.
    return classes_.count(name) != 0;
}

std::shared_ptr<Object> Registry::make(const std::string& name) const {
    std::function<std::shared_ptr<Object>()> factory;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = classes_.find(name);
        if (it == classes_.end() || !it->second.make) return nullptr;
        factory = it->second.make;
    }
    // Runs on a copy with the mutex released, since it is not recursive and a constructor may
    // itself use the registry.
    auto obj = factory();
    // Set only after construction, so className() is still empty inside the constructor.
    if (obj) obj->isa_ = name;
    return obj;
}

bool Registry::findClassMethod(const std::string& cls, const std::string& selector, ClassMethod* out) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = classes_.find(cls);
    if (it == classes_.end()) return false;
    auto m = it->second.classMethods.find(selector);
    if (m == it->second.classMethods.end()) return false;
    if (out) *out = *m->second;
    return true;
}

std::shared_ptr<const ClassMethod> Registry::lookupClassMethod(std::string_view cls, std::string_view selector,
                                                               bool* classFound) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = classes_.find(cls);
    // Written before the early return, so a null result tells an unknown class (false) from an
    // unknown selector (true).
    if (classFound) *classFound = it != classes_.end();
    if (it == classes_.end()) return nullptr;
    auto m = it->second.classMethods.find(selector);
    return m == it->second.classMethods.end() ? nullptr : m->second;
}

bool Registry::respondsToInstanceSelector(const std::string& cls, const std::string& selector) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = classes_.find(cls);
    // Matches this exact class name only; selectors registered for a base class are not consulted.
    return it != classes_.end() && it->second.instanceSelectors.count(selector) != 0;
}

}  // namespace objc
