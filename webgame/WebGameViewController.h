#pragma once
// WebGameViewController: the full-screen container of one web game of another provider. It
// owns the web-view owner (WebGameView), the floating back-to-hall button (a BacViewCustom)
// and its own dialog (a GAlertView, the leave dialog or the retry dialog, one at a time).
// While a container exists the engine's sounds are paused; its release sends the scripts
// onExitThirdGame() and resumes them.
//
// Games served on several domains (line-selected games: the page text holds "other" and
// "connType") also test every candidate domain by fetching "ageswiv.txt" from it on the
// shared URL session, and keep a retry step pending on the main run loop that reloads the
// page from a domain that passed, or opens the retry dialog.
//
// Main thread only. Made by make() (the initialiser), which always hands out a shared
// pointer whose last release runs on the main thread whichever thread lets it go. The
// blocks of the owner, the button and the dialogs refer to the container weakly; the
// presenter, a pending retry step, a running line test and a pending tip step keep it.
//
// Leaving: from the moment a container starts to close (any road out, or any other
// dismissal), the game has been left. Its page is ended at once (its web content process
// too) and is never loaded again; a line test answering later changes nothing; a retry step
// or a tip step that runs later does nothing (no load, no dialog, no further step). The
// container is still released when the last of them has run, and the release tells the
// scripts as before; when another game is about to be shown first, the left games still
// waiting for their release tell the scripts at once instead (finishLeftGames), so that no
// release of a left game is reported while another game is on screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "uikit/Geometry.h"
#include "uikit/UIViewController.h"
#include "webgame/WebGameView.h"

class BackBaseView;
class GAlertView;

class WebGameViewController : public ui::UIViewController, public WebGameViewParent {
public:
    // initWithUrl:showNotch:hallReturnTip:webUrl:isHtmlWay:isGameSecondaryPop:
    // hallReturnTip: none gives the button style "1". The page is already loading on return.
    static std::shared_ptr<WebGameViewController> make(const std::string& url, bool showNotch,
                                                       const std::optional<std::string>& hallReturnTip,
                                                       const std::string& webUrl, int32_t isHtmlWay,
                                                       bool isGameSecondaryPop);
    ~WebGameViewController() override;

    void loadUrl(const std::string& url);
    void configWebGameViewFrame(bool showNotch);
    void webStatus(int64_t status);  // 0 finished, 3 failed, 4 web content process ended
    void addBackWidget();
    void exitGame();       // the back button's exit action
    void showAlertView();  // the leave dialog
    // The game has been left (see above).
    bool hasBeenLeft() const { return left_; }
    // A container is on screen (presented, not left).
    static bool gameOnScreen();
    // Every left container still waiting for its release sends its release callback and
    // resumes the sounds now (its pending retry step, which would do nothing, is cancelled);
    // its release later tells nothing more. Called before another game is shown.
    static void finishLeftGames();

    // ---- line selection and retry ----
    void parseUrl(const std::string& url);
    static std::string getParamByName(const std::string& name, const std::string& text);
    std::string getMainDomain() const;
    void testDomains();
    void retryNextUrl();
    void loadGame();
    void cancelAndReload();
    void cancelRetry() override;  // also the page's "gamesuc"
    void showRetryViewWithType(int32_t type);

    // ---- view answers ----
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidDisappear(bool animated) override;
    void viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator) override;
    bool prefersStatusBarHidden() const override { return true; }
    int64_t supportedInterfaceOrientations() const override { return 30; }
    std::string typeName() const override { return "WebGameViewController"; }

    std::shared_ptr<WebGameView> mWebGame;
    std::shared_ptr<BackBaseView> backView;

    // ---- read by tests ----
    static int liveCount();  // containers made and not yet released
    const std::shared_ptr<GAlertView>& alertView() const { return alertView_; }
    const std::string& hallReturnTip() const { return hallReturnTip_; }
    bool isGameSecondaryPop() const { return isGameSecondaryPop_; }
    const std::vector<std::string>& domainArr() const { return domainArr_; }
    const std::string& tryUrl() const { return tryUrl_; }
    bool hasPendingRetry() const { return block_ != 0; }
    const std::string& mUrl() const { return mUrl_; }
    bool isWGGame() const { return isWGGame_; }
    int32_t isHtmlWay() const { return isHtmlWay_; }
    const std::string& mainUrl() const { return mainUrl_; }
    bool mainDomainError() const { return mainDomainError_; }
    int lineTestsAnswered() const { return lineTestsAnswered_; }  // completions handled so far

    // The line test's pass rule: the body, read as UTF-8, equals "OK" ignoring case.
    static bool lineTestPasses(const std::string& body);
    // The test URL of a candidate: "" when it cannot be formed (not an http or https URL).
    static std::string lineTestUrl(const std::string& candidate);
    // The reload URL from a working domain for the page URL.
    static std::string reloadUrl(const std::string& base, const std::string& pageUrl);
    // Queues the scripts' onExitThirdGame().
    static void sendOnExitThirdGame();
    // Closes the container, with whatever it presents on top of it (a page's dialog); the
    // game has been left from here on.
    void closeItself(bool animated, std::function<void()> completion);

protected:
    void viewDidLoad() override;

private:
    WebGameViewController() = default;
    std::shared_ptr<WebGameViewController> self();
    std::weak_ptr<WebGameViewController> weakSelf();
    // Closes the container, animated; when the closing completes, sends onExitThirdGame()
    // and, when asked, resumes the sounds.
    void closeAndTell(bool resumeAudio);
    // Puts the dialog on screen in the one slot, with its continue and cancel actions.
    void showDialog(const std::shared_ptr<GAlertView>& alert);
    void handleLineTest(const std::string& candidate, bool transportError, bool passed);
    // The game has been left: the page ends for good.
    void leave();
    // The release's callback and sound resume, once.
    void reportRelease();

    std::shared_ptr<GAlertView> alertView_;
    std::string hallReturnTip_ = "1";
    bool isGameSecondaryPop_ = false;
    std::vector<std::string> domainArr_;
    std::string tryUrl_;
    fnd::RunLoop::TimerId block_ = 0;  // the pending retry step on the main run loop
    std::string mUrl_;
    bool isWGGame_ = false;
    int32_t isHtmlWay_ = 0;
    std::string mainUrl_;
    bool mainDomainError_ = false;
    int lineTestsAnswered_ = 0;
    bool left_ = false;
    bool releaseReported_ = false;
};
