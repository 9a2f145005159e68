/*
 * Hosts the engine view and lays two native buttons over it: an exit button that can be dragged
 * and a close button for web pages. Each is made at its first showing and reused afterwards.
 * initView has to run before the close button is first shown, since it stores the screen width
 * that places it. Taps and drags come back through callbacks that hold the controller weakly, and
 * size changes reach the engine bridge before the drawable is resized.
 */
#include "app/ViewController.h"

#include <algorithm>

#include "app/AppDelegate.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/Runtime.h"
#include "kits/OutsideKits.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIScreen.h"
#include "engine/ios/AppDelegateBridge.h"
#include "engine/ios/View.h"

namespace {
constexpr const char* kChangeRotate = "changeRotate";
constexpr const char* kGoogleAppIdKey = "googleIosAppId";
constexpr const char* kExitButtonImage = "exitBtn";
constexpr const char* kCloseButtonImage = "closeBtn";
constexpr const char* kOnCloseWebview = "onCloseWebview";
constexpr const char* kExitTapLog = "exit button tapped (no action)";
// Written only by initView, so it holds the screen width of that moment, and 0 before.
float g_screenWidth = 0;
}  // namespace

float ViewController::screenWidth() { return g_screenWidth; }

void ViewController::initView() {
    MyStatusBarStyle = 1;
    MyStatusVisable = true;
    MyInterfaceOrientationMask = 2;
    // shared_from_this needs a controller already owned by a shared_ptr, so initView cannot run
    // from a constructor. The weak copy keeps the observer from holding the controller alive.
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
    fnd::NotificationCenter::defaultCenter().addObserver(kChangeRotate, [weak](const fnd::Notification& n) {
        if (auto self = weak.lock()) self->changeRotate(n);
    });
    g_screenWidth = static_cast<float>(ui::UIScreen::mainScreen().bounds().width());
    fnd::Value clientID = fnd::Bundle::mainBundle().infoDictionary()[kGoogleAppIdKey];
    kits::GoogleSignInClient::shared().configure(clientID.stringOr(""));
}

void ViewController::changeRotate(const fnd::Notification& notification) {
    const std::string* object = notification.object.string();
    // In UIKit's mask bits, 24 is the two landscape directions (8 + 16), and 26 adds portrait (2).
    // Everything but "0", a missing text included, therefore allows portrait as well as landscape.
    MyInterfaceOrientationMask = (object && *object == "0") ? 24 : 26;
}

// Hiding the bar leaves its style as it was. A state outside 1 to 3 changes neither field, yet the
// update is still requested.
void ViewController::changeStatusBarState(int32_t state) {
    switch (state) {
        case 3: MyStatusVisable = false; break;
        case 2: MyStatusVisable = true; MyStatusBarStyle = 1; break;
        case 1: MyStatusVisable = true; MyStatusBarStyle = 0; break;
        default: break;
    }
    setNeedsStatusBarAppearanceUpdate();
}

void ViewController::showExitBtn() {
    if (exitButton) {
        exitButton->hidden = false;
        view()->bringSubviewToFront(exitButton);
        return;
    }
    auto button = std::make_shared<ui::UIButton>(ui::CGRectMake(0, 0, 40, 40));
    button->setImage(ui::UIImage::imageNamed(kExitButtonImage), ui::UIControlStateNormal);
    button->tag = 0;
    view()->addSubview(button);
    exitButton = button;
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
    button->addTarget("addEvent:", [weak](ui::UIControl& sender) {
        if (auto self = weak.lock()) self->addEvent(&sender);
    }, ui::UIControlEventTouchUpInside);
    auto pan = std::make_shared<ui::UIPanGestureRecognizer>("handlePanGesture:", [weak](ui::UIGestureRecognizer& r) {
        if (auto self = weak.lock()) self->handlePanGesture(static_cast<ui::UIPanGestureRecognizer&>(r));
    });
    pan->minimumNumberOfTouches = 1;
    pan->enabled = true;
    button->addGestureRecognizer(pan);
}

void ViewController::showWebviewCloseBtn() {
    if (closeButton) {
        closeButton->hidden = false;
        view()->bringSubviewToFront(closeButton);
        return;
    }
    // The 42 is the button's width of 32 plus a right margin of 10, equal to the top margin: on a
    // screen 390 wide, x is 348.
    float x = g_screenWidth - 42.0f;
    auto button = std::make_shared<ui::UIButton>(ui::CGRectMake(x, 10, 32, 32));
    button->setImage(ui::UIImage::imageNamed(kCloseButtonImage), ui::UIControlStateNormal);
    button->tag = 1;
    view()->addSubview(button);
    closeButton = button;
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
    button->addTarget("closeEvent:", [weak](ui::UIControl& sender) {
        if (auto self = weak.lock()) self->closeEvent(&sender);
    }, ui::UIControlEventTouchUpInside);
}

void ViewController::closeEvent(ui::UIControl*) {
    if (closeButton) closeButton->hidden = true;
    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, kOnCloseWebview));
}

void ViewController::hideWebviewCloseBtn() {
    if (closeButton) closeButton->hidden = true;
}

void ViewController::addEvent(ui::UIControl*) { fnd::NSLog(kExitTapLog); }

void ViewController::handlePanGesture(ui::UIPanGestureRecognizer& recognizer) {
    auto button = recognizer.view();
    if (!button || !isViewLoaded()) return;
    ui::CGPoint t = recognizer.translationInView(view().get());
    ui::CGRect frame = button->frame();
    ui::CGRect area = view()->bounds();
    // Keeps the button inside the view: with a width of 390 and a button of 40, x stays from 0 to
    // 350. The inner max matters when the view is smaller than the button, since std::clamp is
    // undefined if the upper limit is below the lower.
    frame.origin.x = std::clamp(frame.origin.x + t.x, 0.0, std::max(0.0, area.width() - frame.width()));
    frame.origin.y = std::clamp(frame.origin.y + t.y, 0.0, std::max(0.0, area.height() - frame.height()));
    button->setFrame(frame);
    // The translation adds up over the gesture, so it is zeroed after use; otherwise each call
    // would add the earlier movement again.
    recognizer.setTranslation(ui::CGPoint{}, view().get());
}

void ViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator) {
    ui::UIViewController::viewWillTransitionToSize(size, coordinator);
    auto app = AppDelegate::shared();
    auto bridge = app ? app->appDelegateBridge() : nullptr;
    if (!bridge) return;
    bridge->viewWillTransitionToSize(size, coordinator);
    float ratio = bridge->getPixelRatio();
    auto engineView = std::dynamic_pointer_cast<View>(view());
    if (!engineView) return;
    // Each product in double precision, truncated toward zero to 32 bits (a size past the
    // 32-bit range stops at its edge).
    auto width = objc::numberToInteger<int32_t>(size.width * static_cast<double>(ratio));
    // For example, 333 points at a ratio of 1.5 make 499.5, which becomes 499.
    auto height = objc::numberToInteger<int32_t>(size.height * static_cast<double>(ratio));
    engineView->setDrawableSize(ui::CGSize{static_cast<double>(width), static_cast<double>(height)});
}
