/*
 * Supplies what the floating buttons share: translated texts, screen and inset queries, the exit
 * callback and dragging. backViewTop links several methods: config and viewDidTransitionToSize
 * choose it by orientation, and the vertical drag uses it as its margin at both ends. A subclass
 * calls dragBackView from its pan handler and exitGame from its tap handler.
 */
#include "webgame/BackBaseView.h"

#include <algorithm>

#include "foundation/Log.h"
#include "services/PlatformUtils.h"
#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace {
constexpr const char* kHomePageKey = "home_page";
constexpr const char* kExitKey = "exit";
constexpr const char* kPackUpKey = "btnless";
constexpr const char* kUnfoldKey = "btnmore";
constexpr const char* kDismissKey = "btnhide";
constexpr double kPortraitTop = 125;
constexpr double kLandscapeTop = 35;
}  // namespace

std::shared_ptr<BackBaseView> BackBaseView::created() { return initWithFrame({}); }

std::shared_ptr<BackBaseView> BackBaseView::initWithFrame(ui::CGRect frame) {
    auto view = std::make_shared<BackBaseView>(frame);
    // Runs after construction because config is virtual, and a call from the base constructor
    // would not reach an override.
    view->config();
    return view;
}

std::string BackBaseView::homePageStr() const { return PlatformUtils::i18nText(kHomePageKey); }
std::string BackBaseView::exitStr() const { return PlatformUtils::i18nText(kExitKey); }
std::string BackBaseView::packUpStr() const { return PlatformUtils::i18nText(kPackUpKey); }
std::string BackBaseView::unfoldStr() const { return PlatformUtils::i18nText(kUnfoldKey); }
std::string BackBaseView::dismissStr() const { return PlatformUtils::i18nText(kDismissKey); }

void BackBaseView::config() {
    ui::CGSize s = screen();
    backViewTop = s.width < s.height ? kPortraitTop : kLandscapeTop;
}

ui::CGSize BackBaseView::screen() const {
    if (auto parent = superview()) return parent->bounds().size;
    return ui::UIScreen::mainScreen().bounds().size;
}

ui::UIEdgeInsets BackBaseView::safeAreaInsets() const {
    auto window = ui::UIApplication::sharedApplication().keyWindow();
    if (!window) return {};
    auto root = window->rootViewController();
    if (!root) return {};
    // The root view answers with its window's insets while it is in one.
    auto view = root->view();
    if (auto w = view->window()) return w->safeAreaInsets();
    return view->safeAreaInsets();
}

void BackBaseView::exitGame() {
    fnd::NSLog(kExitGameLog);
    if (exitBlock) {
        auto block = exitBlock;  // the block may replace itself
        block();
    }
}

// Only stores the new offset and ignores the size; the view stays where it is until something else
// sets its frame or centre.
void BackBaseView::viewDidTransitionToSize(ui::CGSize, int64_t deviceOrientation) {
    if (deviceOrientation == ui::UIDeviceOrientationPortrait) backViewTop = kPortraitTop;
    else if (deviceOrientation == ui::UIDeviceOrientationLandscapeLeft || deviceOrientation == ui::UIDeviceOrientationLandscapeRight)
        backViewTop = kLandscapeTop;
}

void BackBaseView::dragBackView(ui::UIPanGestureRecognizer& pan, bool constraintY) {
    if (pan.state() != ui::UIGestureRecognizerState::Changed) return;
    auto view = pan.view();
    if (!view) return;
    auto parent = view->superview();
    ui::CGPoint t = pan.translationInView(parent.get());
    ui::CGPoint c = view->center();
    if (constraintY) {
        double y = c.y + t.y;
        // The centre stays backViewTop away from both screen ends: with a height of 812 and a top
        // of 125, y runs from 125 to 687. The lower bound is applied last, so it wins if the two
        // cross.
        y = std::min(y, ui::UIScreen::mainScreen().bounds().height() - backViewTop);
        y = std::max(y, backViewTop);
        c.y = y;
    } else if (parent) {
        double w = view->frame().width(), h = view->frame().height();
        ui::CGSize outer = parent->frame().size;
        double x = c.x + t.x, y = c.y + t.y;
        // Half the size is kept inside each edge so the whole view stays visible: a width of 46 in
        // a parent 375 wide limits the centre to 23 through 352.
        x = std::max(std::min(x, outer.width - w / 2), w / 2);
        y = std::max(std::min(y, outer.height - h / 2), h / 2);
        c = {x, y};
    } else {
        c = {c.x + t.x, c.y + t.y};
    }
    view->setCenter(c);
    // The translation adds up from the start of the gesture, so without this reset the next report
    // would add the same distance again.
    pan.setTranslation({0, 0}, parent.get());
}
