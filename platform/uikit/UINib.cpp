/*
 * Turns a JSON description into view trees. The text is parsed, and a Builder makes each top-level
 * object recursively, taking view classes from a registry that is filled with the built-in ones
 * and extended by name. Gestures and outlets are wired to the top-level view while the tree is
 * built. A structural failure discards the whole nib before any view is woken, while a missing
 * action or outlet is only logged.
 */
#include "uikit/UINib.h"

#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/Value.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIImage.h"
#include "uikit/UILabel.h"

namespace ui {
namespace {
// Top-level objects have depth 0, so 33 levels are accepted and a view at depth 33 fails the nib.
constexpr int kMaxDepth = 32;

// Guards the class map; code that calls classes() must hold it.
std::mutex g_classesMutex;
std::map<std::string, UINib::Factory>& classes() {
    // Built on first call, so registrations made during static initialisation work whichever
    // source file is initialised first.
    static std::map<std::string, UINib::Factory> m{
        {"UIView", [] { return std::make_shared<UIView>(); }},
        {"UIImageView", [] { return std::make_shared<UIImageView>(); }},
        {"UILabel", [] { return std::make_shared<UILabel>(); }},
        {"UIButton", [] { return std::static_pointer_cast<UIView>(UIButton::buttonWithType(UIButtonType::Custom)); }},
    };
    return m;
}

UINib::Factory factoryFor(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_classesMutex);
    auto it = classes().find(name);
    // Returns a copy, so the factory runs after the lock is released and may itself register or
    // look up classes.
    return it == classes().end() ? nullptr : it->second;
}

// Accepts only an array of exactly count numbers. Anything else reads as absent, so a frame of
// three numbers is skipped and the view keeps the one it was made with.
std::optional<std::vector<double>> numbers(const fnd::Value& v, size_t count) {
    const fnd::Array* a = v.array();
    if (!a || a->size() != count) return std::nullopt;
    std::vector<double> out;
    for (const auto& n : *a) {
        if (!n.isNumber()) return std::nullopt;
        out.push_back(n.numberOr());
    }
    return out;
}

std::optional<UIColor> colour(const fnd::Value& v) {
    auto c = numbers(v, 4);
    if (!c) return std::nullopt;
    return UIColor{(*c)[0], (*c)[1], (*c)[2], (*c)[3]};
}

// Holds the state of one load, shared by the recursive build calls; use a fresh one for each nib.
struct Builder {
    std::string nib;
    bool failed = false;
    // Filled on the way down and walked backwards for waking: a root A with children B and C is
    // stored A, B, C and woken C, B, A.
    std::vector<std::shared_ptr<UIView>> built;  // every view, parents first

    void log(const std::string& what) { fnd::NSLog("UINib \"" + nib + "\": " + what); }

    // Builds one view and its subtree. An empty top marks a top-level object; deeper calls receive
    // that object as top. Null means failure and is passed up through the callers, which stop at
    // once.
    std::shared_ptr<UIView> build(const fnd::Value& d, const std::shared_ptr<UIView>& top, int depth) {
        if (depth > kMaxDepth || !d.isDictionary()) {
            log(depth > kMaxDepth ? "views nested too deep" : "an object that is not a view description");
            failed = true;
            return nullptr;
        }
        std::string cls = d["class"].stringOr("UIView");
        auto factory = factoryFor(cls);
        if (!factory) {
            log("unknown class " + cls);
            failed = true;
            return nullptr;
        }
        auto view = factory();
        if (!view) {
            failed = true;
            return nullptr;
        }
        built.push_back(view);
        // A top-level view is its own owner, so its own gestures connect to itself.
        auto owner = top ? top : view;
        if (auto f = numbers(d["frame"], 4)) view->setFrame(CGRectMake((*f)[0], (*f)[1], (*f)[2], (*f)[3]));
        view->autoresizingMask = static_cast<uint64_t>(d["autoresizingMask"].integerOr(0));
        if (auto c = colour(d["backgroundColor"])) view->backgroundColor = c;
        // Set only when the document gives a boolean, because the default differs by class: labels
        // start with it off.
        if (d["userInteractionEnabled"].isBool()) view->userInteractionEnabled = d["userInteractionEnabled"].boolOr();
        if (auto image = std::dynamic_pointer_cast<UIImageView>(view))
            image->contentMode = static_cast<UIViewContentMode>(d["contentMode"].integerOr(0));
        if (auto label = std::dynamic_pointer_cast<UILabel>(view)) {
            label->text = d["text"].stringOr("");
            double size = d["fontSize"].numberOr(17);
            label->font = d["bold"].boolOr(false) ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size);
            if (auto c = colour(d["textColor"])) label->textColor = *c;
            label->textAlignment = static_cast<NSTextAlignment>(d["textAlignment"].integerOr(4));
            label->numberOfLines = static_cast<int>(d["numberOfLines"].integerOr(1));
        }
        if (const fnd::Array* gestures = d["gestures"].array()) {
            for (const auto& g : *gestures) {
                std::string gcls = g["class"].stringOr("");
                std::string selector = g["action"].stringOr("");
                // Actions are looked up while the tree is being built, before this view's subviews
                // exist and before awakeFromNib, so gestureAction must not depend on either.
                auto action = owner->gestureAction(selector);
                // The recogniser is still attached without an action; firing it then changes its
                // state and calls nothing.
                if (!action) log("no action " + selector + " on " + owner->typeName());
                std::shared_ptr<UIGestureRecognizer> r;
                if (gcls == "UIPanGestureRecognizer") r = std::make_shared<UIPanGestureRecognizer>(selector, action);
                else if (gcls == "UITapGestureRecognizer") r = std::make_shared<UITapGestureRecognizer>(selector, action);
                else log("unknown gesture recogniser " + gcls);
                if (r) view->addGestureRecognizer(r);
            }
        }
        if (const fnd::Array* subs = d["subviews"].array()) {
            for (const auto& s : *subs) {
                auto sub = build(s, owner, depth + 1);
                if (!sub) return nullptr;
                view->addSubview(sub);
            }
        }
        if (top) {
            std::string outlet = d["outlet"].stringOr("");
            // Outlets are set after the view's own subtree is complete. On a top-level object the
            // key is ignored, since there is no owner above it.
            if (!outlet.empty() && !top->setOutlet(outlet, view)) log("no outlet " + outlet + " on " + top->typeName());
        }
        return view;
    }
};
}  // namespace

bool UINib::registerViewClass(const std::string& name, Factory factory) {
    // Registering a name again replaces the earlier factory, built-in ones included. The constant
    // result lets a static variable's initialiser make the call.
    std::lock_guard<std::mutex> lock(g_classesMutex);
    classes()[name] = std::move(factory);
    return true;
}

std::vector<std::shared_ptr<UIView>> UINib::loadNibNamed(const std::string& name) {
    auto path = fnd::Bundle::mainBundle().pathForResource(name, "nib");
    std::optional<std::string> text;
    if (path) text = fnd::FileManager::defaultManager().contentsAtPath(*path);
    // Covers both a resource that was not found and one whose contents could not be read.
    if (!text) {
        fnd::NSLog("Could not load NIB in bundle with name '" + name + "'");
        return {};
    }
    return instantiateFromText(name, *text);
}

std::vector<std::shared_ptr<UIView>> UINib::instantiateFromText(const std::string& name, const std::string& text) {
    Builder b;
    b.nib = name;
    auto doc = fnd::parseJSON(text);
    const fnd::Array* objects = doc ? (*doc)["objects"].array() : nullptr;
    if (!objects) {
        b.log("not a nib document");
        return {};
    }
    std::vector<std::shared_ptr<UIView>> top;
    for (const auto& o : *objects) {
        auto v = b.build(o, nullptr, 0);
        // One bad object also drops the top-level views already built, and none of them has heard
        // awakeFromNib.
        if (!v || b.failed) return {};
        top.push_back(v);
    }
    // Deepest first, so that a view's parts have woken when it does.
    for (auto it = b.built.rbegin(); it != b.built.rend(); ++it) (*it)->awakeFromNib();
    return top;
}

}  // namespace ui
