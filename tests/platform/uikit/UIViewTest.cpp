/*
 * Checks the view layer without a screen: hit testing, taps, constraint layout, autoresizing,
 * recorded animations, nib loading, labels and buttons. Most tests build a small tree with viewIn,
 * change one property or size, and compare the resulting frames, hits or log lines. The fixture
 * puts bundle and home in a temporary folder and clears the state shared by the process before
 * each test. Time moves by a manual clock, so a completion runs when a test advances the run loop
 * far enough. NibOwnerView is the custom class that the nib test has built by name and then asks
 * what was connected to it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "support/TestSupport.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UILabel.h"
#include "uikit/UINib.h"
#include "uikit/UIWindow.h"

namespace {
using ui::CGRectMake;

class UIViewTest : public ::testing::Test {
protected:
    // The application object and the list of recorded animations belong to the process, not to a
    // test, so both are cleared here; a test that expects an empty list or exactly one animation
    // relies on it.
    void SetUp() override {
        clock = lhtest::useTestPlatform(dir.path() + "/bundle", dir.path() + "/home");
        ui::UIApplication::sharedApplication().reset();
        ui::UIView::clearRecordedAnimations();
    }
    void TearDown() override { ui::UIView::clearRecordedAnimations(); }
    lhtest::TempDir dir{"uikit-view"};
    std::shared_ptr<fnd::ManualClock> clock;
};

// The parent holds the new view as its last subview, which puts it on top of its siblings. The
// frame is in the parent's coordinates.
std::shared_ptr<ui::UIView> viewIn(const std::shared_ptr<ui::UIView>& parent, ui::CGRect frame) {
    auto v = std::make_shared<ui::UIView>(frame);
    parent->addSubview(v);
    return v;
}
}  // namespace

TEST_F(UIViewTest, HitTestingSkipsHiddenTransparentAndUntouchableViewsAndPointsOutsideTheBounds) {
    // root 300x300; a at (10,10) 100x100 with a child c that reaches outside a; b on top of a, overlapping.
    struct Case {
        const char* name;
        std::function<void(ui::UIView& a, ui::UIView& b, ui::UIView& c)> change;
        ui::CGPoint point;
        const char* expected;  // "a", "b", "c", "root" or "" for none
    };
    // In root coordinates a covers 10 to 110 both ways, b 50 to 150, and c x 10 to 30 and y 90 to
    // 150. So (60, 60) lies in a and b, (15, 95) in a and c, and (15, 130) in c but below a's end
    // at 110, which is why the root gets it. Bounds include their left and top edge but not the
    // right one: x = 300 misses a root 300 wide.
    const Case cases[] = {
        {"topmost wins", nullptr, {60, 60}, "b"},
        {"only under a", nullptr, {20, 20}, "a"},
        {"child of a", nullptr, {15, 95}, "c"},
        {"child outside its parent's bounds", nullptr, {15, 130}, "root"},
        {"b hidden", [](auto&, auto& b, auto&) { b.hidden = true; }, {60, 60}, "a"},
        {"b nearly transparent", [](auto&, auto& b, auto&) { b.alpha = 0.009; }, {60, 60}, "a"},
        {"b at alpha 0.01 still takes it", [](auto&, auto& b, auto&) { b.alpha = 0.01; }, {60, 60}, "b"},
        {"b takes no touches", [](auto&, auto& b, auto&) { b.userInteractionEnabled = false; }, {60, 60}, "a"},
        {"a takes no touches: nor does its child", [](auto& a, auto&, auto&) { a.userInteractionEnabled = false; }, {15, 95}, "root"},
        {"a hidden: its child with it", [](auto& a, auto&, auto&) { a.hidden = true; }, {15, 95}, "root"},
        {"right edge excluded", nullptr, {300, 10}, ""},
        {"outside the root", nullptr, {-1, 10}, ""},
    };
    for (const auto& k : cases) {
        // A new tree for each case, since a change such as hidden = true would otherwise carry
        // over to the next one.
        auto root = std::make_shared<ui::UIView>(CGRectMake(0, 0, 300, 300));
        auto a = viewIn(root, CGRectMake(10, 10, 100, 100));
        auto c = viewIn(a, CGRectMake(0, 80, 20, 60));
        // Added after a, so b is the topmost where the two overlap; the order of these calls
        // decides the first case.
        auto b = viewIn(root, CGRectMake(50, 50, 100, 100));
        if (k.change) k.change(*a, *b, *c);
        auto hit = root->hitTest(k.point);
        // A null hit becomes the empty name, and a view that is none of the four would show as
        // "?", so a failure prints names rather than pointers.
        std::string name = !hit ? "" : hit == a ? "a" : hit == b ? "b" : hit == c ? "c" : hit == root ? "root" : "?";
        EXPECT_EQ(name, k.expected) << k.name;
    }
}

TEST_F(UIViewTest, ATapOnTheWindowReachesTheControlOrTapRecogniserUnderItAndNothingBelowAnOverlay) {
    auto window = std::make_shared<ui::UIWindow>(CGRectMake(0, 0, 390, 844));
    window->makeKeyAndVisible();
    std::vector<std::string> got;
    auto button = std::make_shared<ui::UIButton>(CGRectMake(10, 10, 100, 40));
    button->addTarget("tapped", [&](ui::UIControl&) { got.push_back("button"); }, ui::UIControlEventTouchUpInside);
    window->addSubview(button);
    auto label = std::make_shared<ui::UILabel>(CGRectMake(5, 5, 50, 20));  // takes no touches: the button gets it
    button->addSubview(label);
    auto tappable = viewIn(window, CGRectMake(200, 10, 50, 50));
    // Covers the corner of tappable that the test taps, so the view hit is one without a
    // recogniser of its own and the tap has to climb to the superview.
    auto inner = viewIn(tappable, CGRectMake(0, 0, 20, 20));
    auto tap = std::make_shared<ui::UITapGestureRecognizer>("onTap:", [&](ui::UIGestureRecognizer& r) {
        // Tells the state apart in the text, so a recogniser that fired in another state than
        // Ended would fail the comparison below.
        got.push_back(r.state() == ui::UIGestureRecognizerState::Ended ? "tap ended" : "tap other");
    });
    tappable->addGestureRecognizer(tap);

    // The point (20, 20) lies in the label too, which covers 15 to 65 by 15 to 35 of the window.
    // tapAt returns the view hit, here the button.
    EXPECT_EQ(window->tapAt({20, 20}), button);
    EXPECT_EQ(window->tapAt({205, 15}), inner);  // the recogniser sits on the superview of the view hit
    EXPECT_EQ(got, (std::vector<std::string>{"button", "tap ended"}));

    // A full-screen overlay on top swallows every touch.
    auto overlay = viewIn(window, window->bounds());
    // Emptied first, so that whatever is found afterwards came from the taps on the overlay.
    got.clear();
    EXPECT_EQ(window->tapAt({20, 20}), overlay);
    EXPECT_EQ(window->tapAt({205, 15}), overlay);
    EXPECT_TRUE(got.empty());
    // A disabled button or recogniser takes nothing.
    overlay->removeFromSuperview();
    // With the overlay gone both points reach the old views again, so an empty list now comes from
    // the enabled flags alone.
    button->enabled = false;
    tap->enabled = false;
    window->tapAt({20, 20});
    window->tapAt({205, 15});
    EXPECT_TRUE(got.empty());
}

TEST_F(UIViewTest, AnchorsResolveToFramesThroughChainsCentresAndInsets) {
    auto root = std::make_shared<ui::UIView>(CGRectMake(0, 0, 400, 300));
    // An empty frame to start with: all that the five views end up with has to come from the
    // constraints.
    auto box = viewIn(root, {});
    auto head = viewIn(box, {});
    auto body = viewIn(box, {});
    auto fill = viewIn(body, {});
    auto fixed = viewIn(box, CGRectMake(5, 6, 7, 8));  // keeps its frame and can be referred to
    auto tail = viewIn(box, {});
    // Without this a view keeps the frame it was given and its constraints are not used to place
    // it. fixed is left out on purpose of the case: it serves as a known frame for tail.
    for (auto* v : {&box, &head, &body, &fill, &tail}) (*v)->translatesAutoresizingMaskIntoConstraints = false;
    ui::NSLayoutConstraint::activateConstraints({
        box->widthAnchor().constraintEqualToConstant(200), box->heightAnchor().constraintEqualToConstant(100),
        box->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor()),
        box->centerYAnchor().constraintEqualToAnchor(root->centerYAnchor()),
        head->leftAnchor().constraintEqualToAnchor(box->leftAnchor()),
        head->rightAnchor().constraintEqualToAnchor(box->rightAnchor()),
        head->topAnchor().constraintEqualToAnchor(box->topAnchor()), head->heightAnchor().constraintEqualToConstant(20),
        body->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor(), 10),
        body->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor(), -10),
        body->topAnchor().constraintEqualToAnchor(head->bottomAnchor(), 5),
        body->bottomAnchor().constraintEqualToAnchor(box->bottomAnchor(), -5),
        fill->centerXAnchor().constraintEqualToAnchor(body->centerXAnchor()),
        fill->centerYAnchor().constraintEqualToAnchor(body->centerYAnchor()),
        fill->leadingAnchor().constraintEqualToAnchor(body->leadingAnchor()),
        fill->topAnchor().constraintEqualToAnchor(body->topAnchor()),
        tail->leadingAnchor().constraintEqualToAnchor(fixed->trailingAnchor()),
        tail->topAnchor().constraintEqualToAnchor(fixed->bottomAnchor(), 1),
        tail->widthAnchor().constraintEqualToConstant(3), tail->heightAnchor().constraintEqualToConstant(4),
    });
    // The box is centred at (200, 150), so its origin is 200 - 100 and 150 - 50. The body runs
    // from 10 to 200 - 10 across and from 20 + 5 to 100 - 5 down, which gives 180 x 70. fill has
    // no width of its own: the centre at 90 and the left edge at 0 make it 180. tail starts at 5 +
    // 7 = 12 and 6 + 8 + 1 = 15.
    root->layoutIfNeeded();
    EXPECT_EQ(box->frame(), CGRectMake(100, 100, 200, 100));
    EXPECT_EQ(head->frame(), CGRectMake(0, 0, 200, 20));
    EXPECT_EQ(body->frame(), CGRectMake(10, 25, 180, 70));
    EXPECT_EQ(fill->frame(), CGRectMake(0, 0, 180, 70));
    EXPECT_EQ(fixed->frame(), CGRectMake(5, 6, 7, 8));
    EXPECT_EQ(tail->frame(), CGRectMake(12, 15, 3, 4));
    // The root takes a new size: a second pass follows it.
    root->setFrame(CGRectMake(0, 0, 300, 500));
    root->layoutIfNeeded();
    // The centre is now (150, 250); less half of 200 x 100 this gives (50, 200).
    EXPECT_EQ(box->frame(), CGRectMake(50, 200, 200, 100));
    // A view whose frame does not follow, or whose constraints disagree, keeps its frame and is named.
    auto loose = viewIn(root, CGRectMake(1, 2, 3, 4));
    loose->translatesAutoresizingMaskIntoConstraints = false;
    // One left edge and nothing else: width, height and vertical place stay open, so the layout is
    // ambiguous and the wanted left of 9 is not applied either.
    loose->leftAnchor().constraintEqualToAnchor(root->leftAnchor(), 9)->setActive(true);
    // Its left and right edges ask for the root's width of 300 while the width constraint asks for
    // 10; both cannot hold.
    auto torn = viewIn(root, {});
    torn->translatesAutoresizingMaskIntoConstraints = false;
    ui::NSLayoutConstraint::activateConstraints({
        torn->leftAnchor().constraintEqualToAnchor(root->leftAnchor()), torn->rightAnchor().constraintEqualToAnchor(root->rightAnchor()),
        torn->widthAnchor().constraintEqualToConstant(10), torn->topAnchor().constraintEqualToAnchor(root->topAnchor()),
        torn->heightAnchor().constraintEqualToConstant(10)});
    // Drops what earlier passes logged, so the two messages must come from the pass below.
    fnd::LogSink::clearCaptured();
    root->layoutIfNeeded();
    EXPECT_EQ(loose->frame(), CGRectMake(1, 2, 3, 4));
    EXPECT_TRUE(fnd::LogSink::contains("Ambiguous layout of <UIView>"));
    EXPECT_TRUE(fnd::LogSink::contains("Unable to simultaneously satisfy constraints of <UIView>"));
    EXPECT_EQ(box->frame(), CGRectMake(50, 200, 200, 100));  // the others are laid out as before
    // A deactivated constraint no longer counts.
    auto only = loose->constraints().front();
    only->setActive(false);
    EXPECT_TRUE(loose->constraints().empty());
}

TEST_F(UIViewTest, SubviewsFollowASizeChangeByTheirAutoresizingMasks) {
    struct Case {
        uint64_t mask;
        ui::CGRect expected;  // child (10, 20, 30, 40) in a 100 x 100 parent that becomes 200 x 150
    };
    // The child leaves margins of 60 on the right and 40 at the bottom, and the parent grows by
    // 100 and 50. Flexible size takes all of it: 30 + 100 and 40 + 50. Flexible left and top
    // margins move the child instead: 10 + 100 and 20 + 50. With everything flexible the width's
    // 100 splits into 10, 30 and 60, and the height's 50 into 10, 20 and 20.
    const Case cases[] = {
        {ui::UIViewAutoresizingNone, CGRectMake(10, 20, 30, 40)},
        {ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight, CGRectMake(10, 20, 130, 90)},
        {ui::UIViewAutoresizingFlexibleLeftMargin | ui::UIViewAutoresizingFlexibleTopMargin, CGRectMake(110, 70, 30, 40)},
        {ui::UIViewAutoresizingFlexibleRightMargin | ui::UIViewAutoresizingFlexibleBottomMargin, CGRectMake(10, 20, 30, 40)},
        // All three flexible: the change is shared in proportion (10:30:60 and 20:40:40).
        {63, CGRectMake(20, 30, 60, 60)},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<ui::UIView>(CGRectMake(0, 0, 100, 100));
        auto child = viewIn(parent, CGRectMake(10, 20, 30, 40));
        child->autoresizingMask = c.mask;
        // The origin moves as well, which must not show in the child: its frame is relative to the
        // parent.
        parent->setFrame(CGRectMake(5, 5, 200, 150));
        EXPECT_EQ(child->frame(), c.expected) << c.mask;
    }
}

TEST_F(UIViewTest, AnimationsApplyAtOnceAndAreRecordedWithDurationAndEndValuesTheCompletionAfterTheDuration) {
    auto v = std::make_shared<ui::UIView>(CGRectMake(0, 0, 10, 10));
    v->alpha = 0;
    EXPECT_TRUE(ui::UIView::recordedAnimations().empty());  // outside a block nothing is recorded
    int completions = 0;
    // The block runs before the call returns, so the views already hold their end values
    // afterwards; the record is what tells that an animation was asked for. Alpha goes 0, 0.5, 1
    // here and is kept as one change from 0 to 1.
    ui::UIView::animateWithDuration(0.25, [&] {
        v->alpha = 0.5;
        v->alpha = 1;
        v->setFrame(CGRectMake(5, 5, 20, 20));
    }, [&](bool finished) { completions += finished ? 1 : 100; });
    EXPECT_EQ(v->alpha, 1.0);
    ASSERT_EQ(ui::UIView::recordedAnimations().size(), 1u);
    const auto& a = ui::UIView::recordedAnimations()[0];
    EXPECT_EQ(a.duration, 0.25);
    ASSERT_EQ(a.changes.size(), 2u);  // one change per view and property, first start to last end
    EXPECT_EQ(a.changes[0].property, "alpha");
    EXPECT_EQ(a.changes[0].fromNumber, 0);
    EXPECT_EQ(a.changes[0].toNumber, 1);
    // The record holds the view weakly, so it has to be locked before it can be compared.
    EXPECT_EQ(a.changes[0].view.lock(), v);
    EXPECT_EQ(a.changes[1].property, "frame");
    EXPECT_EQ(a.changes[1].fromRect, CGRectMake(0, 0, 10, 10));
    EXPECT_EQ(a.changes[1].toRect, CGRectMake(5, 5, 20, 20));
    // 0.24 s is just short of the duration of 0.25 s; the next 0.01 s reaches it.
    fnd::RunLoopTestEnvironment().advance(0.24);
    EXPECT_EQ(completions, 0);
    fnd::RunLoopTestEnvironment().advance(0.01);
    EXPECT_EQ(completions, 1);
}

namespace {
// The view class a nib names in the tests. It answers the three questions the loader puts to a
// view: where an outlet goes, what an action does, and what to do once awake. events keeps the
// order of the last two.
class NibOwnerView : public ui::UIView {
public:
    std::shared_ptr<ui::UIView> part;
    std::shared_ptr<ui::UILabel> label;
    std::vector<std::string> events;
    // False for a name it does not know, which the loader turns into a "no outlet" line. A view of
    // another type under "label" leaves label null but still counts as known.
    bool setOutlet(const std::string& name, const std::shared_ptr<ui::UIView>& view) override {
        if (name == "part") part = view;
        else if (name == "label") label = std::dynamic_pointer_cast<ui::UILabel>(view);
        else return false;
        return true;
    }
    // An empty function means the selector is unknown. The handler keeps only a weak pointer, so
    // the recogniser does not keep its own view alive, and a tap after the view has gone adds
    // nothing.
    std::function<void(ui::UIGestureRecognizer&)> gestureAction(const std::string& selector) override {
        if (selector != "tapped:") return nullptr;
        std::weak_ptr<ui::UIView> weak = weak_from_this();
        return [weak, this](ui::UIGestureRecognizer&) {
            if (weak.lock()) events.push_back("tapped");
        };
    }
    // Notes the label's text at the moment of waking, so the test can see whether outlets and
    // properties were set by then.
    void awakeFromNib() override { events.push_back(std::string("awake with label ") + (label ? label->text : "none")); }
    std::string typeName() const override { return "NibOwnerView"; }
};
// Runs while the program's static objects are initialised, so the name is known before a test
// loads a nib with it. The test reads the result.
const bool kRegistered = ui::UINib::registerViewClass("NibOwnerView", [] { return std::make_shared<NibOwnerView>(); });
}  // namespace

TEST_F(UIViewTest, ANibBuildsItsTreeConnectsOutletsAndActionsThenWakesEveryView) {
    ASSERT_TRUE(kRegistered);
    const char* nib = R"({"objects": [
      {"class": "NibOwnerView", "frame": [1, 2, 50, 60], "gestures": [{"class": "UITapGestureRecognizer", "action": "tapped:"}],
       "subviews": [{"class": "UIView", "outlet": "part", "frame": [0, 0, 50, 60], "autoresizingMask": 18,
                     "backgroundColor": [0, 0, 0, 0.4],
                     "subviews": [{"class": "UILabel", "outlet": "label", "text": "Hi", "fontSize": 10, "bold": true,
                                   "textAlignment": 1, "textColor": [1, 1, 1, 1]}]}]},
      {"class": "UIImageView", "contentMode": 1}]})";
    // Returns the top-level objects in document order; the views below them are reached through
    // their superviews and outlets.
    auto objects = ui::UINib::instantiateFromText("Test", nib);
    ASSERT_EQ(objects.size(), 2u);
    auto owner = std::dynamic_pointer_cast<NibOwnerView>(objects[0]);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->frame(), CGRectMake(1, 2, 50, 60));
    ASSERT_TRUE(owner->part && owner->label);
    EXPECT_EQ(owner->part->superview(), owner);
    EXPECT_EQ(owner->part->backgroundColor, ui::UIColor::colorWithWhite(0, 0.4));
    EXPECT_EQ(owner->label->font, ui::UIFont::boldSystemFontOfSize(10));
    EXPECT_EQ(owner->label->textAlignment, ui::NSTextAlignment::Center);
    EXPECT_EQ(std::dynamic_pointer_cast<ui::UIImageView>(objects[1])->contentMode, ui::UIViewContentMode::ScaleAspectFit);
    EXPECT_EQ(owner->events, std::vector<std::string>{"awake with label Hi"});  // woken once everything was connected
    auto tap = std::dynamic_pointer_cast<ui::UITapGestureRecognizer>(owner->gestureRecognizers().at(0));
    ASSERT_TRUE(tap);
    // Delivers the tap straight to the recogniser, without a window or hit testing, and tells
    // whether it was taken.
    EXPECT_TRUE(tap->deliverTap());
    EXPECT_EQ(owner->events.back(), "tapped");
    // The size follows the autoresizing mask of the part.
    owner->setFrame(CGRectMake(0, 0, 100, 120));
    EXPECT_EQ(owner->part->frame(), CGRectMake(0, 0, 100, 120));

    // What does not build gives nothing at all, with a line; an unknown outlet or action only a line.
    struct Bad {
        const char *text, *log;
        size_t objects;
    };
    // The last two rows still give their one object: a missing connection does not stop the build,
    // an unreadable text or unknown class does.
    const Bad bad[] = {
        {"not json", "UINib \"Test\": not a nib document", 0},
        {R"({"objects": [{"class": "NoSuchView"}]})", "UINib \"Test\": unknown class NoSuchView", 0},
        {R"({"objects": [{"class": "NibOwnerView", "subviews": [{"class": "UIView", "outlet": "nope"}]}]})",
         "UINib \"Test\": no outlet nope on NibOwnerView", 1},
        {R"({"objects": [{"class": "NibOwnerView", "gestures": [{"class": "UIPanGestureRecognizer", "action": "x:"}]}]})",
         "UINib \"Test\": no action x: on NibOwnerView", 1},
    };
    for (const auto& b : bad) {
        // Cleared for each row, so a line left by the row before cannot pass for this one.
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(ui::UINib::instantiateFromText("Test", b.text).size(), b.objects) << b.text;
        EXPECT_TRUE(fnd::LogSink::contains(b.log)) << b.text;
    }
    fnd::LogSink::clearCaptured();
    EXPECT_TRUE(ui::UINib::loadNibNamed("Missing").empty());
    EXPECT_TRUE(fnd::LogSink::contains("Could not load NIB in bundle with name 'Missing'"));
}

TEST_F(UIViewTest, LabelsShowAtMostTheirLinesAndButtonsFallBackToTheNormalState) {
    ui::UILabel label;
    label.numberOfLines = 3;
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // Three lines at a limit of 3 stay as they are. Five lines lose the last two, and the third
    // gets an ellipsis to show it. Empty text has no line at all, not one empty line.
    const Case cases[] = {
        {"", {}}, {"one", {"one"}}, {"a\nb\nc", {"a", "b", "c"}}, {"a\nb\nc\nd\ne", {"a", "b", "c\u2026"}},
    };
    for (const auto& c : cases) {
        label.text = c.text;
        EXPECT_EQ(label.shownLines(), c.lines) << c.text;
    }
    // Zero lifts the limit, so all four lines are shown.
    label.numberOfLines = 0;
    label.text = "a\nb\nc\nd";
    EXPECT_EQ(label.shownLines().size(), 4u);

    auto button = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    EXPECT_EQ(button->buttonType(), ui::UIButtonType::System);
    // Before anything is set there is no normal state to fall back to: the title is empty and the
    // colour absent.
    EXPECT_EQ(button->titleForState(ui::UIControlStateHighlighted), "");
    EXPECT_FALSE(button->titleColorForState(ui::UIControlStateNormal));
    button->setTitle("Go", ui::UIControlStateNormal);
    button->setTitle("Going", ui::UIControlStateHighlighted);
    button->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    // Highlighted has a title of its own and keeps it; disabled has none and takes the normal one.
    EXPECT_EQ(button->titleForState(ui::UIControlStateHighlighted), "Going");
    EXPECT_EQ(button->titleForState(ui::UIControlStateDisabled), "Go");
    EXPECT_EQ(button->titleLabel()->text, "Go");
    EXPECT_EQ(button->titleColorForState(ui::UIControlStateDisabled), ui::UIColor::whiteColor());
}
