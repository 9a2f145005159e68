#include "app/ViewController.h"

#include "foundation/Bundle.h"
#include "kits/OutsideKits.h"
#include "uikit/UIScreen.h"

namespace {
constexpr const char* kChangeRotate = "changeRotate";
constexpr const char* kGoogleAppIdKey = "googleIosAppId";
float g_screenWidth = 0;
}  // namespace

float ViewController::screenWidth() { return g_screenWidth; }

void ViewController::initView() {
    MyStatusBarStyle = 1;
    MyStatusVisable = true;
    MyInterfaceOrientationMask = 2;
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
    MyInterfaceOrientationMask = (object && *object == "0") ? 24 : 26;
}

void ViewController::changeStatusBarState(int32_t state) {
    switch (state) {
        case 3: MyStatusVisable = false; break;
        case 2: MyStatusVisable = true; MyStatusBarStyle = 1; break;
        case 1: MyStatusVisable = true; MyStatusBarStyle = 0; break;
        default: break;
    }
    setNeedsStatusBarAppearanceUpdate();
}
