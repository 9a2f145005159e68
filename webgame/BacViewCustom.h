#pragma once
// The back-to-hall button the web game container shows: loaded from the nib
// "BacViewCustom" (a square with a bordered background, an icon and the "home_page" text,
// a pan recogniser that drags it and a tap recogniser that runs the exit action), sized
// from the screen, styled by its type and placed at the top-left corner of the safe area.
// Main thread only; the container owns it and keeps it as a subview of its view.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uikit/UIImage.h"
#include "uikit/UILabel.h"
#include "webgame/BackBaseView.h"

class BacViewCustom : public BackBaseView {
public:
    static constexpr const char* kNibName = "BacViewCustom";

    // Loads the nib, takes its first top-level object, applies updateType: and returns it;
    // none when the nib gives no such button.
    static std::shared_ptr<BacViewCustom> createdWith(const std::optional<std::string>& type);

    int64_t type = 0;  // the icon style; 0 until a type is applied
    std::shared_ptr<ui::UIView> bacView;        // nib outlet
    std::shared_ptr<ui::UIImageView> icon;      // nib outlet
    std::shared_ptr<ui::UILabel> titleLabel;    // nib outlet

    void awakeFromNib() override;
    // titleLabel shows homePageStr, shrinking to fit; then reloadBacFrame.
    void config() override;
    // type = the text read by a number formatter (1 when it is no number or absent); then reloadBacFrame.
    void updateType(const std::optional<std::string>& text);
    // Size, style and position from the screen, the safe area and the type.
    void reloadBacFrame();
    void panAction(ui::UIPanGestureRecognizer& pan);  // the nib's pan action: a free drag
    void exitAction();                                // the nib's tap action: exitGame

    bool setOutlet(const std::string& name, const std::shared_ptr<ui::UIView>& view) override;
    std::function<void(ui::UIGestureRecognizer&)> gestureAction(const std::string& selector) override;
    std::string typeName() const override { return "BacViewCustom"; }
};
