// Opening a web game of another provider: the scripts' request, the forced orientation, the
// 1.0 s wait and the full-screen container over the root view controller taken at request
// time, and the timed tip that closes the game. Main thread.
//
// One game at a time: a request that comes while a game is on screen, or while an earlier
// request waits to be shown, is refused with a log line and changes nothing (no rotation,
// the enter-game time kept, no container, no callback): a second container could not be
// presented over the first, and its release would tell the scripts and the sounds that a
// game had closed while the first still plays.

#include <memory>

#include "app/AppDelegate.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "services/PlatformUtils.h"
#include "services/WebGameRequest.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIWindow.h"
#include "webkit/WKWebView.h"
#include "webgame/WebGameViewController.h"

OBJC_CLASS_METHOD(PlatformUtils, "openWebGame:", &PlatformUtils::openWebGame);

namespace {
constexpr double kPresentDelay = 1.0;
constexpr double kTipShownFor = 3.0;
constexpr int32_t kPortraitType = 1;
constexpr int64_t kFullScreen = 0;
constexpr const char* kTipOpenLog = "showTipTime---------开启提示框";
constexpr const char* kTipCloseLog = "showTipTime---------提示框关闭";
constexpr const char* kRefusedLog =
    "openWebGame: a web game is on screen or about to be shown; the request is refused and nothing changes";
constexpr const char* kTipLeftLog = "showTipTime: the game has been left; no tip";

// Requests in their wait before the container is shown.
int g_waitingToShow = 0;
struct WaitingToShow {
    WaitingToShow() { ++g_waitingToShow; }
    ~WaitingToShow() { --g_waitingToShow; }
    WaitingToShow(const WaitingToShow&) = delete;
    WaitingToShow& operator=(const WaitingToShow&) = delete;
};

// The exit notice is sent from the completion of closeItself, not beside the call, so it follows
// the closing.
void closeAfterTip(const std::shared_ptr<WebGameViewController>& vc) {
    vc->closeItself(true, [] { WebGameViewController::sendOnExitThirdGame(); });
}
}  // namespace

void PlatformUtils::openWebGame(const std::string& json) {
    auto request = WebGameRequest::parse(json);
    if (!request) {
        fnd::NSLog("openWebGame: the request is not a JSON object");
        return;
    }
    if (g_waitingToShow > 0 || WebGameViewController::gameOnScreen()) {
        fnd::NSLog(kRefusedLog);
        return;
    }
    setEnterGameTime(request->enterGameTime);
    std::shared_ptr<ui::UIViewController> presenter = jsd_rootViewController();
    setOrientationByType(request->gameScreenType);
    if (!request->url) fnd::NSLog("openWebGame: the request has no page URL");
    // The web engine's libraries load during the wait, off the main thread.
    else wk::WKWebView::prepareEngine();
    fnd::RunLoop::main().after(kPresentDelay, [r = *request, presenter, waiting = std::make_shared<WaitingToShow>()]() mutable {
        // Games left earlier and still waiting for their release tell the scripts now, before
        // this one pauses the sounds.
        WebGameViewController::finishLeftGames();
        bool showNotch = r.gameScreenType == kPortraitType ? hasNotch() : false;
        auto vc = WebGameViewController::make(r.url.value_or(""), showNotch, r.hallReturnType, r.webUrl.value_or(""),
                                              r.isHtmlWay, r.isGameSecondaryPop);
        vc->modalPresentationStyle = kFullScreen;
        if (presenter) presenter->presentViewController(vc, false);
        waiting.reset();
        if (r.showTipTime > 0) showTipTimeMsgVc(r.showTipTime, r.tip.value_or(""), vc);
    });
}

void PlatformUtils::showTipTimeMsgVc(int32_t seconds, const std::string& message,
                                     std::shared_ptr<WebGameViewController> vc) {
    if (!vc) return;
    fnd::RunLoop::main().after(seconds, [vc, message] {
        if (vc->hasBeenLeft()) {
            fnd::NSLog(kTipLeftLog);
            return;
        }
        fnd::NSLog(kTipOpenLog);
        auto alert = ui::UIAlertController::alertControllerWithTitle("", message, ui::UIAlertControllerStyle::Alert);
        vc->presentViewController(alert, true);
        fnd::RunLoop::main().after(kTipShownFor, [vc, alert] {
            fnd::NSLog(kTipCloseLog);
            if (vc->hasBeenLeft()) return;  // closed another way while the tip was shown
            if (alert->presentingViewController()) {
                alert->dismissViewControllerAnimated(true, [vc] { closeAfterTip(vc); });
            } else {
                closeAfterTip(vc);
            }
        });
    });
}
