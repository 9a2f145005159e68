#pragma once
// A clean platform for the container's own views: a fixture bundle with the app's back-button
// nib, icons and string tables, a manual clock, a key window with a root controller on a
// screen the test sets, and nothing left from other tests (animations, presentations).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace webgametest {

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path resources = fs::path(LH_SOURCE_DIR) / "resources";
        const fs::path bundle = fs::path(dir.path()) / "bundle";
        fs::create_directories(bundle / "en.lproj");
        for (const auto& entry : fs::directory_iterator(resources)) {
            std::string name = entry.path().filename().string();
            if (name == "BacViewCustom.nib" || name.rfind("back_home_", 0) == 0) fs::copy_file(entry.path(), bundle / name);
        }
        fs::copy_file(resources / "en.lproj" / "Localizable.strings", bundle / "en.lproj" / "Localizable.strings");
        clock = lhtest::useTestPlatform(bundle.string(), dir.path() + "/home");
        ui::UIView::clearRecordedAnimations();
        useScreen(375, 667, {20, 0, 0, 0});
    }
    void TearDown() override {
        ui::UIApplication::sharedApplication().reset();
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, 390, 844));
        ui::UIScreen::mainScreen().setSafeAreaInsets({47, 0, 34, 0});
        ui::UIView::clearRecordedAnimations();
    }
    // A screen of that size and insets, with a fresh key window and root controller on it.
    void useScreen(double width, double height, ui::UIEdgeInsets insets) {
        ui::UIApplication::sharedApplication().reset();
        ui::UIScreen::mainScreen().setBounds(ui::CGRectMake(0, 0, width, height));
        ui::UIScreen::mainScreen().setSafeAreaInsets(insets);
        window = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
        root = std::make_shared<ui::UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void setLanguage(const char* code) {
        if (code) fnd::UserDefaults::standardUserDefaults().setObject("AppLanguagesKey", code);
        else fnd::UserDefaults::standardUserDefaults().removeObjectForKey("AppLanguagesKey");
    }
    // A tap at the centre of the view, through the window's hit testing.
    std::shared_ptr<ui::UIView> tapCentreOf(const ui::UIView& view) {
        ui::CGPoint c = view.convertPointToView({view.bounds().midX(), view.bounds().midY()}, nullptr);
        return window->tapAt(c);
    }

    lhtest::TempDir dir{"webgame-views"};
    std::shared_ptr<fnd::ManualClock> clock;
    std::shared_ptr<ui::UIWindow> window;
    std::shared_ptr<ui::UIViewController> root;
};

}  // namespace webgametest
