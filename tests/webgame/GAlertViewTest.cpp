/*
 * Checks GAlertView, a dialog box on a dimmed overlay, through its layout, its look, its show
 * animation and its reaction to taps. Some tests build a dialog alone and read its frames and
 * styles; others put it on the root controller's view, tap it and look at what is left in the view
 * tree. The blocks set in shownDialog write to the fixture's ran list, which tells which block ran
 * and whether the dialog had left its superview by then. A test that shows several dialogs has to
 * clear that list in between.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ViewsFixture.h"
#include "webgame/GAlertView.h"

namespace {
using ui::CGRectMake;
using webgametest::ViewsTest;

class GAlertViewTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        useScreen(390, 844, {47, 0, 34, 0});
    }
    // Built and shown as the container does it, over its view.
    std::shared_ptr<GAlertView> shownDialog(bool single) {
        auto view = root->view();
        auto dialog = GAlertView::initWithFrame(view->bounds());
        dialog->titleLabel()->text = "Tip";
        dialog->contentLabel()->text = "Back to the hall?";
        dialog->cancelBtn()->setTitle("Back", ui::UIControlStateNormal);
        dialog->continueBtn()->setTitle("Stay", ui::UIControlStateNormal);
        dialog->showSingle(single);
        // Starts from the state that show() has to undo, hidden and fully transparent. The fade
        // test takes its start value 0 from here.
        dialog->alpha = 0;
        dialog->hidden = true;
        view->addSubview(dialog);
        // The blocks hold the dialog weakly because the dialog holds the blocks; a strong pointer
        // would form a cycle and keep the dialog alive.
        dialog->setSureBlock([this, weak = std::weak_ptr<GAlertView>(dialog)] { ran.push_back(blockRun("sure", weak)); });
        dialog->setCancelBlock([this, weak = std::weak_ptr<GAlertView>(dialog)] { ran.push_back(blockRun("cancel", weak)); });
        dialog->show();
        return dialog;
    }
    // A dialog that no longer exists counts as removed, the same as one without a superview.
    static std::string blockRun(const char* name, const std::weak_ptr<GAlertView>& weak) {
        auto d = weak.lock();
        return std::string(name) + (d && d->superview() ? " while shown" : " after removal");
    }
    std::vector<std::string> ran;
};
}  // namespace

TEST_F(GAlertViewTest, TheBoxAndItsPartsResolveToTheirFramesWithTheButtonsSwappedOnlyForArabic) {
    struct Case {
        const char* language;  // nullptr: none chosen
        bool arabic;
    };
    // Only the exact lower-case code ar swaps the buttons: AR and the regional ar-SA do not, and
    // no chosen language counts as not Arabic.
    const Case cases[] = {{nullptr, false}, {"en", false}, {"fr", false}, {"AR", false}, {"ar-SA", false}, {"ar", true}};
    // Both places are in the box's own coordinates, 30 points from its sides: the trailing one
    // ends at 172 + 100 = 272, and 302 - 272 = 30. The single button spans both, hence its width
    // of 242.
    const ui::CGRect leading = CGRectMake(30, 175, 100, 40), trailing = CGRectMake(172, 175, 100, 40);
    for (const auto& c : cases) {
        const char* name = c.language ? c.language : "(none)";
        setLanguage(c.language);
        auto d = GAlertView::initWithFrame(CGRectMake(0, 0, 390, 844));
        EXPECT_EQ(d->isArabicLayout(), c.arabic) << name;
        EXPECT_EQ(d->frame(), CGRectMake(0, 0, 390, 844)) << name;
        // The box is centred: (390 - 302) / 2 = 44 and (844 - 230) / 2 = 307.
        EXPECT_EQ(d->alertView()->frame(), CGRectMake(44, 307, 302, 230)) << name;
        EXPECT_EQ(d->titleLabel()->frame(), CGRectMake(0, 0, 302, 40)) << name;
        EXPECT_EQ(d->line()->frame(), CGRectMake(0, 40, 302, 1)) << name;
        EXPECT_EQ(d->contentView()->frame(), CGRectMake(12, 53, 278, 110)) << name;
        EXPECT_EQ(d->contentLabel()->frame(), CGRectMake(0, 0, 278, 110)) << name;
        EXPECT_EQ(d->cancelBtn()->frame(), c.arabic ? trailing : leading) << name;
        EXPECT_EQ(d->continueBtn()->frame(), c.arabic ? leading : trailing) << name;
        EXPECT_EQ(d->singleBtn()->frame(), CGRectMake(30, 175, 242, 40)) << name;
        // Every part hangs where the layout says.
        EXPECT_EQ(d->alertView()->superview(), d) << name;
        EXPECT_EQ(d->contentLabel()->superview(), d->contentView()) << name;
        for (const auto& b : {d->cancelBtn(), d->continueBtn(), d->singleBtn()}) EXPECT_EQ(b->superview(), d->alertView()) << name;
    }
}

TEST_F(GAlertViewTest, TheSidesAreDecidedAtBuildingAndANewFrameOrASmallOneKeepsTheFullBoxCentred) {
    setLanguage("ar");
    auto d = GAlertView::initWithFrame(CGRectMake(0, 0, 390, 844));
    // A language change after building must not move the buttons; the next dialog built, further
    // down, reads the new one.
    setLanguage("en");
    d->setFrame(CGRectMake(0, 0, 844, 390));  // the container turned
    EXPECT_TRUE(d->isArabicLayout());
    // The box keeps its size and is centred again: (844 - 302) / 2 = 271 and (390 - 230) / 2 = 80.
    EXPECT_EQ(d->alertView()->frame(), CGRectMake(271, 80, 302, 230));
    EXPECT_EQ(d->cancelBtn()->frame(), CGRectMake(172, 175, 100, 40));
    EXPECT_FALSE(GAlertView::initWithFrame(CGRectMake(0, 0, 390, 844))->isArabicLayout());
    auto small = GAlertView::initWithFrame(CGRectMake(0, 0, 200, 100));
    // The box is not shrunk to fit, so its origin goes negative: (200 - 302) / 2 = -51 and (100 -
    // 230) / 2 = -65.
    EXPECT_EQ(small->alertView()->frame(), CGRectMake(-51, -65, 302, 230));
}

TEST_F(GAlertViewTest, ThePartsHaveTheirLook) {
    auto d = GAlertView::initWithFrame(CGRectMake(0, 0, 390, 844));
    EXPECT_EQ(d->backgroundColor, ui::UIColor::colorWithWhite(0, 0.1));
    const auto& box = d->alertView()->layer();
    EXPECT_FALSE(d->alertView()->backgroundColor);
    EXPECT_EQ(box.borderWidth, 2);
    EXPECT_EQ(box.borderColor, ui::UIColor::whiteColor());
    EXPECT_EQ(box.cornerRadius, 10);
    EXPECT_TRUE(d->alertView()->clipsToBounds());
    EXPECT_EQ(d->titleLabel()->font, ui::UIFont::boldSystemFontOfSize(16));
    EXPECT_EQ(d->titleLabel()->textColor, ui::UIColor::whiteColor());
    EXPECT_EQ(d->titleLabel()->textAlignment, ui::NSTextAlignment::Center);
    EXPECT_EQ(d->titleLabel()->numberOfLines, 1);
    EXPECT_EQ(d->line()->backgroundColor, ui::UIColor::colorWithWhite(1, 0.5));
    EXPECT_EQ(d->contentView()->backgroundColor, ui::UIColor::colorWithWhite(0, 0.4));
    EXPECT_EQ(d->contentLabel()->font, ui::UIFont::systemFontOfSize(15));
    EXPECT_EQ(d->contentLabel()->numberOfLines, 3);
    EXPECT_EQ(d->contentLabel()->textAlignment, ui::NSTextAlignment::Center);
    struct Button {
        std::shared_ptr<ui::UIButton> button;
        ui::UIColor background;
    };
    const Button buttons[] = {{d->cancelBtn(), ui::UIColor::colorWithRGB255(255, 170, 9)},
                              {d->continueBtn(), ui::UIColor::colorWithRGB255(22, 120, 255)},
                              {d->singleBtn(), ui::UIColor::colorWithRGB255(22, 120, 255)}};
    for (const auto& b : buttons) {
        EXPECT_EQ(b.button->buttonType(), ui::UIButtonType::System);
        EXPECT_EQ(b.button->backgroundColor, b.background);
        EXPECT_EQ(b.button->titleColorForState(ui::UIControlStateNormal), ui::UIColor::whiteColor());
        EXPECT_EQ(b.button->titleLabel()->font, ui::UIFont::systemFontOfSize(15));
        EXPECT_EQ(b.button->layer().cornerRadius, 10);
        EXPECT_TRUE(b.button->clipsToBounds());
        EXPECT_FALSE(b.button->actionsForControlEvents(ui::UIControlEventTouchUpInside).empty());
    }
    // A long message shows three lines; a long title stays on one.
    d->contentLabel()->text = "one\ntwo\nthree\nfour";
    EXPECT_EQ(d->contentLabel()->shownLines(), (std::vector<std::string>{"one", "two", "three\u2026"}));
    d->titleLabel()->text = "a title\nthat runs on";
    EXPECT_EQ(d->titleLabel()->shownLines().size(), 1u);
}

TEST_F(GAlertViewTest, ShowFadesTheHiddenOverlayInOverAQuarterSecondWithNothingAtTheEnd) {
    auto d = shownDialog(false);
    EXPECT_FALSE(d->hidden);
    // The property already holds its final value; the way from 0 to 1 is seen only in the recorded
    // animation.
    EXPECT_EQ(d->alpha, 1.0);
    ASSERT_EQ(ui::UIView::recordedAnimations().size(), 1u);
    const auto& a = ui::UIView::recordedAnimations()[0];
    EXPECT_EQ(a.duration, 0.25);
    EXPECT_FALSE(a.hasCompletion);
    ASSERT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(a.changes[0].view.lock(), d);
    EXPECT_EQ(a.changes[0].property, "alpha");
    EXPECT_EQ(a.changes[0].fromNumber, 0);
    EXPECT_EQ(a.changes[0].toNumber, 1);
}

TEST_F(GAlertViewTest, EachModeShowsItsButtonsAndEachButtonRemovesTheDialogBeforeItsBlockRuns) {
    struct Case {
        const char* name;
        bool single;
        std::function<std::shared_ptr<ui::UIButton>(GAlertView&)> button;
        std::vector<std::string> ran;
    };
    // The single button runs the cancel block, so a one-button dialog needs its action set there
    // and not as the sure block.
    const Case cases[] = {
        {"continue", false, [](GAlertView& d) { return d.continueBtn(); }, {"sure after removal"}},
        {"cancel", false, [](GAlertView& d) { return d.cancelBtn(); }, {"cancel after removal"}},
        {"single", true, [](GAlertView& d) { return d.singleBtn(); }, {"cancel after removal"}},
    };
    for (const auto& c : cases) {
        ran.clear();
        auto d = shownDialog(c.single);
        EXPECT_EQ(d->singleBtn()->hidden, !c.single) << c.name;
        EXPECT_EQ(d->cancelBtn()->hidden, c.single) << c.name;
        EXPECT_EQ(d->continueBtn()->hidden, c.single) << c.name;
        auto button = c.button(*d);
        EXPECT_EQ(tapCentreOf(*button), button) << c.name;
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_FALSE(d->superview()) << c.name;
    }
    // In single mode the hidden pair sits under the single button and takes nothing.
    ran.clear();
    auto d = shownDialog(true);
    // The cancel button's centre is (80, 195) in the box, inside the single button's 30 to 272 by
    // 175 to 215, so the touch lands on that one.
    EXPECT_EQ(tapCentreOf(*d->cancelBtn()), d->singleBtn());
    EXPECT_EQ(ran, std::vector<std::string>{"cancel after removal"});
}

TEST_F(GAlertViewTest, UntilAModeIsChosenAllButtonsShowAndAButtonWithoutABlockOnlyRemovesTheDialog) {
    auto d = GAlertView::initWithFrame(root->view()->bounds());
    for (const auto& b : {d->cancelBtn(), d->continueBtn(), d->singleBtn()}) EXPECT_FALSE(b->hidden);
    root->view()->addSubview(d);
    // No block is set, so the tap has to cope with an empty one and still remove the dialog. The
    // same dialog can then be added again.
    EXPECT_TRUE(d->continueBtn()->tap());
    EXPECT_FALSE(d->superview());
    root->view()->addSubview(d);
    d->dismiss();
    EXPECT_FALSE(d->superview());
    d->dismiss();  // already gone: nothing happens
}

TEST_F(GAlertViewTest, TouchesOnTheDimmedOverlayReachNothingBelowAndLeaveTheDialogOpen) {
    int below = 0;
    auto under = std::make_shared<ui::UIButton>(CGRectMake(0, 0, 390, 200));
    under->addTarget("tapped", [&](ui::UIControl&) { ++below; }, ui::UIControlEventTouchUpInside);
    root->view()->addSubview(under);
    auto d = shownDialog(false);
    EXPECT_EQ(window->tapAt({100, 100}), d);  // on the overlay, above the button
    // This point is (156, 93) in the box, within the content view's 53 to 163. The label that
    // fills the view does not take the touch.
    EXPECT_EQ(window->tapAt({200, 400}), d->contentView());  // inside the box, off the buttons
    // This point is (156, 43) in the box, below the line, which ends at 41, and above the content
    // view, which starts at 53, so the box itself takes it.
    EXPECT_EQ(window->tapAt({200, 350}), d->alertView());
    EXPECT_EQ(below, 0);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(d->superview(), root->view());
    d->dismiss();
    // The same point as the first tap now reaches the button, which shows that the dialog alone
    // had blocked it.
    window->tapAt({100, 100});
    EXPECT_EQ(below, 1);
}
