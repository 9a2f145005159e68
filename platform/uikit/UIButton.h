#pragma once
// Controls with target actions for control events, and the button with a title, title
// colour and image per state and a title label for its font. An action is a function given
// with the selector text it stands for. Main thread only.
// A test (or the host) taps a button with tap(): touch-up-inside reaches its targets when
// the button is shown, enabled and takes touches.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uikit/UIColor.h"
#include "uikit/UIImage.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

namespace ui {

enum : uint64_t { UIControlEventTouchDown = 1, UIControlEventTouchUpInside = 64 };
enum : uint64_t { UIControlStateNormal = 0, UIControlStateHighlighted = 1, UIControlStateDisabled = 2 };
enum class UIButtonType : int64_t { Custom = 0, System = 1 };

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
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
    UIButtonType buttonType() const { return type_; }

    void setImage(std::shared_ptr<UIImage> image, uint64_t state) { images_[state] = std::move(image); }
    // The image for the state, falling back to the normal state's.
    std::shared_ptr<UIImage> imageForState(uint64_t state) const;
    void setTitle(std::string title, uint64_t state);
    // The title for the state, falling back to the normal state's ("" when none).
    std::string titleForState(uint64_t state) const;
    void setTitleColor(UIColor color, uint64_t state) { titleColors_[state] = color; }
    std::optional<UIColor> titleColorForState(uint64_t state) const;
    // The label that shows the title; its font is the title's font.
    std::shared_ptr<UILabel> titleLabel();
    std::string typeName() const override { return "UIButton"; }

private:
    UIButtonType type_ = UIButtonType::Custom;
    std::map<uint64_t, std::shared_ptr<UIImage>> images_;
    std::map<uint64_t, std::string> titles_;
    std::map<uint64_t, UIColor> titleColors_;
    std::shared_ptr<UILabel> titleLabel_;
};

}  // namespace ui
