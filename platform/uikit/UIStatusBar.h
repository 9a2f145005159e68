#pragma once
// The status bar as the system keeps it, out of the public interface: views of private
// classes that an app can reach only by key-value coding and look at by class name. The
// shared application answers the key "_statusBar" with its status-bar view (none unless
// a test or the host puts one there); a legacy status bar answers "foregroundView" with
// the view whose subviews are its item views, and item views answer their bar counts
// ("wifiStrengthBars", "signalStrengthBars").
//
// Classes are found by name through the run time's class list (NSClassFromString), which
// holds UIView and the status bar's private classes with their superclasses; tests can
// add a class or take one away. Main thread only.

#include <map>
#include <memory>
#include <string>

#include "foundation/Value.h"
#include "uikit/UIView.h"

namespace ui {

// A class of the run time: its name and its superclass (none for a root class).
class RuntimeClass {
public:
    RuntimeClass(std::string name, const RuntimeClass* superclass) : name_(std::move(name)), superclass_(superclass) {}
    const std::string& name() const { return name_; }
    const RuntimeClass* superclass() const { return superclass_; }
    // This class or one of its superclasses is the class.
    bool isSubclassOfClass(const RuntimeClass* cls) const;

private:
    std::string name_;
    const RuntimeClass* superclass_;
};

// The class of that name, or null when the run time has none.
const RuntimeClass* NSClassFromString(const std::string& name);
// Is the view an instance of the class or of a subclass of it? A view's class is its type
// name ("UIView", or a private view's class name); false for a null view or class.
bool isKindOfClass(const std::shared_ptr<UIView>& view, const RuntimeClass* cls);

// A view of one of the system's private classes, read by key-value coding.
class PrivateView : public UIView {
public:
    explicit PrivateView(std::string className) : className_(std::move(className)) {}
    std::string typeName() const override { return className_; }
    // Key-value coding: a number or text under the key, or null; a view under the key, or null.
    fnd::Value valueForKey(const std::string& key) const;
    std::shared_ptr<UIView> viewForKey(const std::string& key) const;

    // ---- test controls: what the system put in the view ----
    void setValueForKey(const fnd::Value& value, const std::string& key) { values_[key] = value; }
    void setViewForKey(std::shared_ptr<UIView> view, const std::string& key) { views_[key] = std::move(view); }

private:
    std::string className_;
    std::map<std::string, fnd::Value> values_;
    std::map<std::string, std::shared_ptr<UIView>> views_;
};

// Key-value coding on any view: a private view's value or view under the key; a plain
// view answers nothing (null).
fnd::Value valueForKey(const std::shared_ptr<UIView>& view, const std::string& key);
std::shared_ptr<UIView> viewForKey(const std::shared_ptr<UIView>& view, const std::string& key);

// The private status-bar object of the shared application under key-value coding.
class UIApplicationStatusBar {
public:
    // The view at the key path: "_statusBar", then any further keys read with viewForKey
    // ("_statusBar.foregroundView"); null where a step gives nothing.
    static std::shared_ptr<UIView> valueForKeyPath(const std::string& keyPath);

    // ---- test and host controls ----
    static void setStatusBar(std::shared_ptr<UIView> statusBar);  // null: none
    // A class the run time has from now on (its superclass by name, "" for a root class;
    // an unknown superclass name makes it a root class).
    static void registerClass(const std::string& name, const std::string& superclassName);
    // The run time has no class of that name from now on (subclasses keep their place).
    static void removeClass(const std::string& name);
};

}  // namespace ui
