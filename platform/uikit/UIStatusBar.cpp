/*
 * Keeps a process-wide list of named classes and one status-bar view behind a single mutex, and
 * answers lookups against them. Class checks turn a view's type name into a list entry and walk
 * its superclass links. Key paths start at the stored view and step down through the maps of
 * PrivateView objects. The test reset drops the view and leaves the class list as it stands.
 */
#include "uikit/UIStatusBar.h"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/TestReset.h"

namespace ui {
namespace {
constexpr const char* kStatusBarKey = "_statusBar";

// The private classes the system's status bar is made of, with their superclasses.
constexpr std::pair<const char*, const char*> kSystemClasses[] = {
    {"UIView", ""},
    {"UIStatusBar_Base", "UIView"},
    {"UIStatusBar", "UIStatusBar_Base"},
    {"UIStatusBar_Modern", "UIStatusBar_Base"},
    {"UIStatusBarForegroundView", "UIView"},
    {"UIStatusBarItemView", "UIView"},
    {"UIStatusBarDataNetworkItemView", "UIStatusBarItemView"},
    {"UIStatusBarSignalStrengthItemView", "UIStatusBarItemView"},
    {"UIStatusBarBatteryItemView", "UIStatusBarItemView"},
    {"UIStatusBarTimeItemView", "UIStatusBarItemView"},
};

struct ClassList {
    std::mutex m;
    std::deque<RuntimeClass> storage;  // stable addresses; removed classes stay allocated
    std::map<std::string, const RuntimeClass*> byName;
    std::shared_ptr<UIView> statusBar;

    ClassList() {
        // Table order matters: a superclass must come before its subclasses, or they would become
        // root classes.
        for (const auto& [name, superclass] : kSystemClasses) addLocked(name, superclass);
    }
    // Callers outside the constructor hold m. Adding a name again points it at a new object, while
    // earlier subclasses keep the old one as superclass.
    void addLocked(const std::string& name, const std::string& superclassName) {
        auto super = byName.find(superclassName);
        storage.emplace_back(name, super == byName.end() ? nullptr : super->second);
        byName[name] = &storage.back();
    }
};

// Never deleted, so the class pointers handed out stay valid until the process ends.
ClassList& classes() {
    static auto* list = new ClassList();
    return *list;
}

// Gives at least one key, so the caller may read front(). "_statusBar.foregroundView" has its dot
// at 10, so the second key starts at 11; an empty path gives one empty key.
std::vector<std::string> splitKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (true) {
        size_t dot = keyPath.find('.', start);
        keys.push_back(keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return keys;
        start = dot + 1;
    }
}
}  // namespace

// Compares addresses, not names. UIStatusBar_Modern matches UIStatusBar_Base at the second step; a
// null cls matches nothing.
bool RuntimeClass::isSubclassOfClass(const RuntimeClass* cls) const {
    for (const RuntimeClass* c = this; c; c = c->superclass()) {
        if (c == cls) return true;
    }
    return false;
}

const RuntimeClass* NSClassFromString(const std::string& name) {
    ClassList& list = classes();
    std::lock_guard<std::mutex> lock(list.m);
    auto it = list.byName.find(name);
    return it == list.byName.end() ? nullptr : it->second;
}

bool isKindOfClass(const std::shared_ptr<UIView>& view, const RuntimeClass* cls) {
    if (!view || !cls) return false;
    std::string name = view->typeName();
    if (const RuntimeClass* own = NSClassFromString(name)) return own->isSubclassOfClass(cls);
    // A view whose name is not in the list can still match a class pointer fetched before
    // removeClass.
    return name == cls->name();
}

fnd::Value PrivateView::valueForKey(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? fnd::Value() : it->second;
}

std::shared_ptr<UIView> PrivateView::viewForKey(const std::string& key) const {
    auto it = views_.find(key);
    return it == views_.end() ? nullptr : it->second;
}

fnd::Value valueForKey(const std::shared_ptr<UIView>& view, const std::string& key) {
    auto privateView = std::dynamic_pointer_cast<PrivateView>(view);
    return privateView ? privateView->valueForKey(key) : fnd::Value();
}

std::shared_ptr<UIView> viewForKey(const std::shared_ptr<UIView>& view, const std::string& key) {
    auto privateView = std::dynamic_pointer_cast<PrivateView>(view);
    return privateView ? privateView->viewForKey(key) : nullptr;
}

std::shared_ptr<UIView> UIApplicationStatusBar::valueForKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys = splitKeyPath(keyPath);
    if (keys.front() != kStatusBarKey) return nullptr;
    std::shared_ptr<UIView> view;
    {
        // The lock covers only the copy of the pointer; the copy keeps the view alive during the
        // walk below.
        std::lock_guard<std::mutex> lock(classes().m);
        view = classes().statusBar;
    }
    for (size_t i = 1; i < keys.size() && view; ++i) view = viewForKey(view, keys[i]);
    return view;
}

void UIApplicationStatusBar::setStatusBar(std::shared_ptr<UIView> statusBar) {
    std::lock_guard<std::mutex> lock(classes().m);
    classes().statusBar = std::move(statusBar);
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIApplicationStatusBar", [] {
    UIApplicationStatusBar::setStatusBar(nullptr);
});

void UIApplicationStatusBar::registerClass(const std::string& name, const std::string& superclassName) {
    ClassList& list = classes();
    std::lock_guard<std::mutex> lock(list.m);
    list.addLocked(name, superclassName);
}

void UIApplicationStatusBar::removeClass(const std::string& name) {
    ClassList& list = classes();
    std::lock_guard<std::mutex> lock(list.m);
    // Only the name goes; the object stays in storage, so pointers held by subclasses and callers
    // still work.
    list.byName.erase(name);
}

}  // namespace ui
