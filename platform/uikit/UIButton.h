#pragma once
// Controls with target actions for control events, and the button with an image per state.
// An action is a function given with the selector text it stands for. Main thread only.
// A test (or the host) taps a button with tap(): touch-up-inside reaches its targets when
// the button is shown, enabled and takes touches.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UIImage.h"
#include "uikit/UIView.h"

namespace ui {

enum : uint64_t { UIControlEventTouchDown = 1, UIControlEventTouchUpInside = 64 };
enum : uint64_t { UIControlStateNormal = 0, UIControlStateHighlighted = 1, UIControlStateDisabled = 2 };

class UIControl : public UIView {
public:
    using Action = std::function<void(UIControl& sender)>;
    explicit UIControl(CGRect frame = {}) : UIView(frame) {}

    void addTarget(std::string selector, Action action, uint64_t events);
    // The selectors registered for any of the events, in the order added.
    std::vector<std::string> actionsForControlEvents(uint64_t events) const;
    void sendActionsForControlEvents(uint64_t events);
    bool enabled = true;

    // ---- test control ----
    // A tap: false when the control is hidden (itself or a superview), disabled or takes no touches.
    bool tap();

private:
    struct Target {
        std::string selector;
        Action action;
        uint64_t events;
    };
    std::vector<Target> targets_;
};

class UIButton : public UIControl {
public:
    explicit UIButton(CGRect frame = {}) : UIControl(frame) {}
    void setImage(std::shared_ptr<UIImage> image, uint64_t state) { images_[state] = std::move(image); }
    // The image for the state, falling back to the normal state's.
    std::shared_ptr<UIImage> imageForState(uint64_t state) const;
    std::string typeName() const override { return "UIButton"; }

private:
    std::map<uint64_t, std::shared_ptr<UIImage>> images_;
};

}  // namespace ui
