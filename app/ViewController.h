#pragma once
// The root view controller of the app's only window. Its view is the engine's drawing view,
// given to it by the application delegate at launch. It answers the status-bar, home
// indicator, system-gesture and rotation questions, keeps its own copy of the orientation
// mask, keeps the engine view's drawable size in step with size changes, and offers a close
// button and an exit button over the engine view. Main thread only.

#include <cstdint>
#include <memory>

#include "foundation/NotificationCenter.h"
#include "kits/CaptchaKits.h"
#include "uikit/UIButton.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIViewController.h"

namespace kits { class FacebookLoginManager; }

class ViewController : public ui::UIViewController,
                       public kits::GeeTestSessionDelegate,
                       public kits::BotionSessionDelegate {
public:
    void initView();
    void changeRotate(const fnd::Notification& notification);

    bool shouldAutorotate() const { return true; }
    bool prefersStatusBarHidden() const override { return !MyStatusVisable; }
    uint64_t preferredScreenEdgesDeferringSystemGestures() const { return 15; }
    bool prefersHomeIndicatorAutoHidden() const { return false; }
    int64_t preferredStatusBarStyle() const override { return MyStatusBarStyle; }
    void changeStatusBarState(int32_t state);

    // ---- buttons over the engine view ----
    void showExitBtn();
    void showWebviewCloseBtn();
    void closeEvent(ui::UIControl* sender);
    void hideWebviewCloseBtn();
    // The exit button's tap ("addEvent:") does nothing but log; its drag ("handlePanGesture:")
    // moves it with the finger, kept inside the view.
    void addEvent(ui::UIControl* sender);
    void handlePanGesture(ui::UIPanGestureRecognizer& recognizer);

    // ---- Google and Facebook sign-in (ViewControllerSignIn.cpp) ----
    // The outcomes reach the scripts as onGoogleLoginResult / onFacebookLoginResult.
    void googleLogin();
    void googleLogout();
    void facebookLogin();
    void facebookLogout();
    // The latest Facebook login manager: empty until the first facebookLogin, then never emptied.
    std::shared_ptr<kits::FacebookLoginManager> loginManager;

    // ---- captcha sessions (ViewControllerCaptcha.cpp) ----
    // Results reach the scripts as geetestSuccess, errors and closes as geetestFailure.
    void startGeetest(const std::string& captchaId, const std::string& lang);
    void cancelGeetest();
    // params: a JSON object text with "apiServers" / "staticServers", or none.
    void startBotion(const std::string& captchaId, const std::string& lang, const fnd::Value& params);
    void cancelBotion();
    void geetestSessionDidReceive(kits::GeeTestSession& session, const std::string& status,
                                  const std::optional<fnd::Dictionary>& result) override;
    void geetestSessionDidReceiveError(kits::GeeTestSession& session, const kits::CaptchaError& error) override;
    void botionSessionDidReceive(kits::BotionSession& session, const std::string& status,
                                 const std::optional<fnd::Dictionary>& result) override;
    void botionSessionDidReceiveError(kits::BotionSession& session, const kits::CaptchaError& error) override;
    // The current session of each product: replaced by the next start, kept after a cancel.
    std::shared_ptr<kits::GeeTestSession> captchaSession;
    std::shared_ptr<kits::BotionSession> botionSession;

    // ---- size changes ----
    void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator) override;

    std::string typeName() const override { return "ViewController"; }

    int64_t MyInterfaceOrientationMask = 0;
    int64_t MyStatusBarStyle = 0;
    bool MyStatusVisable = true;
    std::shared_ptr<ui::UIButton> exitButton;
    std::shared_ptr<ui::UIButton> closeButton;

    // The main screen's width when initView ran (places the close button).
    static float screenWidth();

protected:
    void viewDidLoad() override { ui::UIViewController::viewDidLoad(); }
};
