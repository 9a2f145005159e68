/*
 * Keeps one screen object that is never destroyed, with a test reset that puts back the values the
 * members start with.
 */
#include "uikit/UIScreen.h"

#include "foundation/TestReset.h"

namespace ui {

UIScreen& UIScreen::mainScreen() {
    static UIScreen* s = new UIScreen();
    return *s;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIScreen", [] {
    auto& screen = UIScreen::mainScreen();
    screen.setBounds(CGRectMake(0, 0, 390, 844));
    screen.setScale(3.0);
    screen.setSafeAreaInsets(UIEdgeInsets{47, 0, 34, 0});
});

}  // namespace ui
