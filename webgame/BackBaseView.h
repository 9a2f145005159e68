#pragma once
// The base of the floating back-to-hall buttons shown over a full-screen web game: the exit
// action, the button's size and top offset, its texts (read afresh through PlatformUtils
// getI18nStr: each time), the safe-area and screen-size queries, the answer to a rotation
// and the dragging. Main thread only (views, gesture callbacks, the container's calls).
//
// The class operations that make views (created, and BacViewCustom's createdWith:) are for
// native code only and are not offered to the scripts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIView.h"

class BackBaseView : public ui::UIView {
public:
    static constexpr const char* kExitGameLog = " exit game ";

    // A plain button base made through initWithFrame: with a zero frame.
    static std::shared_ptr<BackBaseView> created();
    // The view in the frame, then config.
    static std::shared_ptr<BackBaseView> initWithFrame(ui::CGRect frame);
    explicit BackBaseView(ui::CGRect frame = {}) : ui::UIView(frame) {}

    std::function<void()> exitBlock;  // run by exitGame; copied when set
    void setExitBlock(std::function<void()> block) { exitBlock = std::move(block); }
    double backViewWidth = 0;
    double backViewHeight = 0;
    double backViewTop = 0;

    std::string homePageStr() const;  // "home_page"
    std::string exitStr() const;      // "exit"
    std::string packUpStr() const;    // "btnless"
    std::string unfoldStr() const;    // "btnmore"
    std::string dismissStr() const;   // "btnhide"

    // backViewTop 125 in portrait (the screen narrower than high), else 35.
    virtual void config();
    // The superview's bounds size, or the main screen's when the view has none.
    ui::CGSize screen() const;
    // The key window's root view's insets; all zero without a key window.
    ui::UIEdgeInsets safeAreaInsets() const override;
    // Logs " exit game ", then runs exitBlock when set.
    void exitGame();
    // Device orientation 1 sets backViewTop 125, 3 and 4 set 35, others leave it; nothing moves.
    void viewDidTransitionToSize(ui::CGSize size, int64_t deviceOrientation);
    // Moves the gesture's view on each "changed" report: vertical only, or free inside the superview.
    void dragBackView(ui::UIPanGestureRecognizer& pan, bool constraintY);

    std::string typeName() const override { return "BackBaseView"; }
};
