#pragma once
// The web game container's own modal dialog: a dimmed overlay over the container with a
// centred 302 x 230 box holding a title, a separator, a message area and either two buttons
// (cancel, continue) or one. Every part is made on first use of its accessor, with its look,
// and laid out by constraints (resolved by UIKit's small solver; the layout direction is
// left-to-right). Whether the display language is Arabic ("AppLanguagesKey" is "ar") is
// read once, when the dialog is built, and swaps the two buttons' sides.
// Main thread only; the caller adds the overlay to its view and keeps it while it shows.

#include <functional>
#include <memory>

#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

class GAlertView : public ui::UIView {
public:
    static constexpr double kBoxWidth = 302, kBoxHeight = 230;
    static constexpr double kShowDuration = 0.25;

    // The overlay in the frame, with the box and all its parts built and constrained.
    static std::shared_ptr<GAlertView> initWithFrame(ui::CGRect frame);
    explicit GAlertView(ui::CGRect frame) : ui::UIView(frame) {}

    std::shared_ptr<ui::UIView> alertView();
    std::shared_ptr<ui::UILabel> titleLabel();
    std::shared_ptr<ui::UIView> line();
    std::shared_ptr<ui::UIView> contentView();
    std::shared_ptr<ui::UILabel> contentLabel();
    std::shared_ptr<ui::UIButton> cancelBtn();
    std::shared_ptr<ui::UIButton> continueBtn();
    std::shared_ptr<ui::UIButton> singleBtn();

    std::function<void()> sureBlock;    // run by the continue button; copied when set
    std::function<void()> cancelBlock;  // run by the cancel and the single button
    void setSureBlock(std::function<void()> block) { sureBlock = std::move(block); }
    void setCancelBlock(std::function<void()> block) { cancelBlock = std::move(block); }

    // YES: only the single button shows; NO: only the two. All three show until called.
    void showSingle(bool single);
    // Unhides the overlay and animates its alpha to 1 over 0.25 s.
    void show();
    // Removes the overlay from its superview at once.
    void dismiss();
    void continueAction();  // dismiss, then sureBlock
    void cancelAction();    // dismiss, then cancelBlock
    void singleAction();    // dismiss, then cancelBlock

    // The side decided at building: the two buttons swapped for Arabic.
    bool isArabicLayout() const { return arabic_; }
    // A new frame (the container turned) lays the dialog out again.
    void setFrame(ui::CGRect frame) override;
    std::string typeName() const override { return "GAlertView"; }

private:
    void createUI();
    void setUpAlertView();
    bool arabic_ = false;
    std::shared_ptr<ui::UIView> alertView_, line_, contentView_;
    std::shared_ptr<ui::UILabel> titleLabel_, contentLabel_;
    std::shared_ptr<ui::UIButton> cancelBtn_, continueBtn_, singleBtn_;
};
