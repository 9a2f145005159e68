#include "webgame/WebGameViewController.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "app/AppDelegate.h"
#include "engine/cocos/audio/AudioEngine.h"
#include "foundation/Ascii.h"
#include "foundation/Log.h"
#include "foundation/URL.h"
#include "foundation/Utf8.h"
#include "net/URLSession.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"
#include "webgame/BacViewCustom.h"
#include "webgame/GAlertView.h"
#include "webgame/WebGameView.h"

namespace {
constexpr const char* kLoadHtmlLog = "WebGameViewController loadHTMLString";
constexpr const char* kLoadUrlLog = "WebGameViewController loadUrl";
constexpr const char* kWebStatusLog = "~~webStatus~~~：";
constexpr const char* kOnExitThirdGame = "onExitThirdGame";
constexpr const char* kDefaultReturnType = "1";
constexpr const char* kLineTestFile = "ageswiv.txt";
constexpr std::string_view kLineTestPassBody = "OK";
// No body longer than the pass rule accepts can pass: a test reads one byte more than that
// and no further (a longer body is a response that does not pass).
constexpr size_t kLineTestReadLimit = kLineTestPassBody.size() + 1;
constexpr const char* kOtherParam = "other";
constexpr const char* kLineSelectedMarkA = "other";
constexpr const char* kLineSelectedMarkB = "connType";
constexpr int64_t kStatusFailed = 3;
constexpr int64_t kStatusProcessEnded = 4;
constexpr int32_t kRetryDialogNetError = 2;
constexpr int32_t kRetryDialogRetry = 1;

// Texts of the dialogs, by key of the localised text table.
constexpr const char* kTipTitle = "tip_title";
constexpr const char* kBackHomeTip = "back_home_tip";
constexpr const char* kBackHome = "back_home";
constexpr const char* kContinueGame = "continue_game";
constexpr const char* kRetryTitle = "retry_title";
constexpr const char* kRetryContent = "retry_content_text";
constexpr const char* kNetErrorContent = "net_error_content_text";
constexpr const char* kRetryCancel = "retry_btn_cancel_text";
constexpr const char* kRetrySure = "retry_btn_sure_text";

using fnd::ascii::equalsIgnoringCase;

// A page URL as the container reads it: a URL with a scheme and a host (an authority).
// Its parts are read as written, so a rebuilt URL keeps the page's own text.
std::optional<fnd::URL> pageURL(const std::string& text) {
    auto url = fnd::URL::URLWithString(text);
    if (!url || url->scheme().empty() || url->host().empty()) return std::nullopt;
    return url;
}

// Counts the containers between make and their destructor. It is atomic, so liveCount can be read
// from another thread.
std::atomic<int> g_live{0};

constexpr const char* kLeftLoadLog = "WebGameViewController: the game has been left; nothing loads";
constexpr const char* kLeftStepLog = "WebGameViewController: the game has been left; the retry step does nothing";

// Every container made and not yet released (main thread only).
std::vector<std::weak_ptr<WebGameViewController>>& liveContainers() {
    static auto* live = new std::vector<std::weak_ptr<WebGameViewController>>();
    return *live;
}

std::vector<std::shared_ptr<WebGameViewController>> containersAlive() {
    auto& live = liveContainers();
    std::vector<std::shared_ptr<WebGameViewController>> alive;
    for (auto it = live.begin(); it != live.end();) {
        if (auto c = it->lock()) {
            alive.push_back(std::move(c));
            ++it;
        } else {
            it = live.erase(it);
        }
    }
    return alive;
}

// Frees a container on the main thread, whichever thread lets go of it last.
struct ReleaseOnMain {
    // The line test handlers hold strong references, so the last one may be dropped away from the
    // main thread, while the destructor removes views and touches audio.
    void operator()(WebGameViewController* p) const {
        if (fnd::RunLoop::isMainThread()) {
            delete p;
        } else {
            fnd::RunLoop::main().post([p] { delete p; });
        }
    }
};
}  // namespace

void WebGameViewController::sendOnExitThirdGame() {
    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, kOnExitThirdGame));
}

std::shared_ptr<WebGameViewController> WebGameViewController::make(const std::string& url, bool showNotch,
                                                                   const std::optional<std::string>& hallReturnTip,
                                                                   const std::string& webUrl, int32_t isHtmlWay,
                                                                   bool isGameSecondaryPop) {
    std::shared_ptr<WebGameViewController> vc(new WebGameViewController(), ReleaseOnMain{});
    ++g_live;
    liveContainers().push_back(vc);
    vc->hallReturnTip_ = hallReturnTip.value_or(kDefaultReturnType);
    vc->isGameSecondaryPop_ = isGameSecondaryPop;
    vc->mUrl_ = url;
    vc->isHtmlWay_ = isHtmlWay;
    auto root = vc->view();  // viewDidLoad: black, sounds paused, back button
    vc->mWebGame = WebGameView::initWithViewWebUrl(root, webUrl);
    vc->configWebGameViewFrame(showNotch);
    vc->tryUrl_.clear();
    vc->isWGGame_ = url.find(kLineSelectedMarkA) != std::string::npos && url.find(kLineSelectedMarkB) != std::string::npos;
    if (vc->isWGGame_) {
        vc->parseUrl(url);
        vc->testDomains();
        vc->retryNextUrl();
    }
    vc->loadUrl(url);
    std::weak_ptr<WebGameViewController> weak = vc;
    vc->mWebGame->setBlock([weak](int64_t status) {
        if (auto c = weak.lock()) c->webStatus(status);
    });
    vc->mWebGame->setAlertBlock([weak](std::shared_ptr<ui::UIAlertController> alert) {
        if (auto c = weak.lock()) c->presentViewController(std::move(alert), true);
    });
    return vc;
}

int WebGameViewController::liveCount() { return g_live.load(); }

WebGameViewController::~WebGameViewController() {
    --g_live;
    // A container released without having been left (never shown) ends its page here.
    if (mWebGame) mWebGame->endPage();
    reportRelease();
    if (alertView_) alertView_->dismiss();
    if (backView) backView->removeFromSuperview();
    if (isViewLoaded()) {
        for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>(view()->subviews())) v->removeFromSuperview();
    }
    mWebGame.reset();
}

void WebGameViewController::reportRelease() {
    if (releaseReported_) return;
    releaseReported_ = true;
    sendOnExitThirdGame();
    cc::AudioEngine::resumeAll();
}

void WebGameViewController::leave() {
    if (left_) return;
    left_ = true;
    if (mWebGame) mWebGame->endPage();
}

bool WebGameViewController::gameOnScreen() {
    for (const auto& c : containersAlive())
        if (!c->left_ && c->presentingViewController()) return true;
    return false;
}

void WebGameViewController::finishLeftGames() {
    for (const auto& c : containersAlive()) {
        if (!c->left_ || c->releaseReported_) continue;
        if (c->block_) {
            fnd::RunLoop::main().cancel(c->block_);
            c->block_ = 0;
        }
        c->reportRelease();
    }
}

// Works only while a shared_ptr owns the container, so not in the constructor or the destructor.
// Many methods hold the result as keep, since a step inside them may release the last other
// reference.
std::shared_ptr<WebGameViewController> WebGameViewController::self() {
    return std::static_pointer_cast<WebGameViewController>(shared_from_this());
}

std::weak_ptr<WebGameViewController> WebGameViewController::weakSelf() { return self(); }

void WebGameViewController::viewDidLoad() {
    view()->backgroundColor = ui::UIColor::blackColor();
    cc::AudioEngine::pauseAll();
    addBackWidget();
}

void WebGameViewController::loadUrl(const std::string& url) {
    if (left_) {
        fnd::NSLog(kLeftLoadLog);
        return;
    }
    if (isHtmlWay_ == 1) {
        fnd::NSLog(kLoadHtmlLog);
        mWebGame->loadHTMLString(url);
        return;
    }
    fnd::NSLog(kLoadUrlLog);
    if (!fnd::URL::URLWithString(url)) {
        // No page can be loaded from this text: report it as a failed load, as the web view would.
        fnd::NSLog("WebGameViewController: not a URL, nothing loads");
        auto weak = weakSelf();
        fnd::RunLoop::main().post([weak] {
            if (auto c = weak.lock()) c->webStatus(kStatusFailed);
        });
        return;
    }
    mWebGame->loadUrl(url);
}

void WebGameViewController::configWebGameViewFrame(bool showNotch) {
    ui::UIEdgeInsets insets;
    if (auto app = AppDelegate::shared(); app && app->window) insets = app->window->safeAreaInsets();
    double width = view()->bounds().width();
    double screenHeight = ui::UIScreen::mainScreen().bounds().height();
    // True keeps clear of the top and bottom insets and uses the full width: width 390, height
    // 844, top 47 and bottom 34 give (0, 47, 390, 763). False starts at the top edge and keeps
    // clear of left, right and bottom: width 844, height 390, sides 47 and bottom 21 give (47, 0,
    // 750, 369).
    ui::CGRect frame = showNotch ? ui::CGRectMake(0, insets.top, width, screenHeight - insets.top - insets.bottom)
                                 : ui::CGRectMake(insets.left, 0, width - insets.left - insets.right, screenHeight - insets.bottom);
    mWebGame->setFrame(frame);
}

void WebGameViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator* coordinator) {
    ui::UIViewController::viewWillTransitionToSize(size, coordinator);
    configWebGameViewFrame(false);
    auto weak = weakSelf();
    auto completion = [weak, size](ui::UIViewControllerTransitionCoordinator&) {
        auto c = weak.lock();
        if (!c) return;
        if (c->backView) c->backView->viewDidTransitionToSize(size, ui::UIDevice::currentDevice().orientation());
        // The bounds are read in the completion, when the turn is over, so the dialog gets the new
        // size and not the one from before.
        if (c->alertView_) c->alertView_->setFrame(c->view()->bounds());
    };
    if (coordinator) coordinator->animateAlongsideTransition(nullptr, completion);
}

void WebGameViewController::viewDidAppear(bool animated) {
    ui::UIViewController::viewDidAppear(animated);
    // The web view is added after the back button and would cover it, so the button is raised here
    // and again after each layout.
    if (backView) view()->bringSubviewToFront(backView);
}

void WebGameViewController::viewDidDisappear(bool animated) {
    ui::UIViewController::viewDidDisappear(animated);
    // Taken off the screen by whatever road: the game has been left.
    if (!presentingViewController()) leave();
}

void WebGameViewController::viewDidLayoutSubviews() {
    ui::UIViewController::viewDidLayoutSubviews();
    if (backView) view()->bringSubviewToFront(backView);
}

void WebGameViewController::addBackWidget() {
    auto button = BacViewCustom::createdWith(hallReturnTip_);
    // Without the button the game still runs; backView stays null, and its users check for that.
    if (!button) {
        fnd::NSLog("WebGameViewController: no back-to-hall button (its nib is missing)");
        return;
    }
    auto weak = weakSelf();
    // The container's view holds the button and the button holds this block, so the capture must
    // be weak.
    button->setExitBlock([weak] {
        if (auto c = weak.lock()) c->exitGame();
    });
    view()->addSubview(button);
    backView = button;
}

void WebGameViewController::closeItself(bool animated, std::function<void()> completion) {
    // Asked of a controller that presents something, the platform would take down only that
    // (a page's dialog) and the game would stay: close from the presenter, which takes down
    // the container and whatever it presents.
    auto presenter = presentingViewController();
    if (presentedViewController() && presenter) presenter->dismissViewControllerAnimated(animated, std::move(completion));
    else dismissViewControllerAnimated(animated, std::move(completion));
}

void WebGameViewController::closeAndTell(bool resumeAudio) {
    // The script is told once the dismissal has finished. The closure carries only the flag, so it
    // neither needs the container nor keeps it alive.
    closeItself(true, [resumeAudio] {
        sendOnExitThirdGame();
        if (resumeAudio) cc::AudioEngine::resumeAll();
    });
}

void WebGameViewController::exitGame() {
    if (left_) return;
    auto keep = self();
    if (isGameSecondaryPop_) {
        showAlertView();
        return;
    }
    closeAndTell(true);
}

// The leave and retry dialogs act alike: continue keeps the game, cancel leaves it. The
// dialog takes the one slot.
void WebGameViewController::showDialog(const std::shared_ptr<GAlertView>& alert) {
    // Starts out hidden and transparent so that show() has something to fade in from.
    alert->alpha = 0;
    alert->hidden = true;
    view()->addSubview(alert);
    auto weak = weakSelf();
    alert->sureBlock = [weak] {
        // The dialog has already taken itself off the screen when it runs this block, so all that
        // is left is to free the slot; otherwise showAlertView would refuse to open another.
        if (auto c = weak.lock()) c->alertView_.reset();
    };
    alert->cancelBlock = [weak] {
        auto c = weak.lock();
        if (!c) return;
        // The slot is emptied before closing, so the destructor finds no dialog left to dismiss.
        c->alertView_.reset();
        c->closeAndTell(true);
    };
    alert->show();
    alertView_ = alert;
}

void WebGameViewController::showAlertView() {
    if (alertView_ || left_) return;
    auto keep = self();
    auto alert = GAlertView::initWithFrame(view()->bounds());
    alert->titleLabel()->text = PlatformUtils::i18nText(kTipTitle);
    alert->contentLabel()->text = PlatformUtils::i18nText(kBackHomeTip);
    alert->cancelBtn()->setTitle(PlatformUtils::i18nText(kBackHome), ui::UIControlStateNormal);
    alert->continueBtn()->setTitle(PlatformUtils::i18nText(kContinueGame), ui::UIControlStateNormal);
    alert->showSingle(false);
    showDialog(alert);
}

void WebGameViewController::webStatus(int64_t status) {
    fnd::NSLog(kWebStatusLog + std::to_string(status));
    if (left_) return;
    if (status == kStatusProcessEnded || (status == kStatusFailed && !isWGGame_)) {
        // From the presenter, whatever the container presents (a page's dialog, a share
        // sheet): the game goes, not only what is over it. No completion step.
        auto keep = self();
        closeItself(true, nullptr);
    }
}

// ---- line selection and retry ----

std::string WebGameViewController::getParamByName(const std::string& name, const std::string& text) {
    // The first place where the name follows the start of the text, a "?" or a "&" (in any
    // letter case) and is followed by one or more "=": the value runs from after the "="
    // signs to the next "&" or the end of the text.
    if (name.empty()) return "";
    for (size_t k = 0; k + name.size() <= text.size(); ++k) {
        if (k > 0 && text[k - 1] != '&' && text[k - 1] != '?') continue;
        if (!equalsIgnoringCase(std::string_view(text).substr(k, name.size()), name)) continue;
        size_t v = k + name.size();
        // A longer name that merely starts the same way, such as "others=1", is passed over and
        // the search goes on.
        if (v >= text.size() || text[v] != '=') continue;
        while (v < text.size() && text[v] == '=') ++v;
        size_t end = text.find('&', v);
        return text.substr(v, end == std::string::npos ? std::string::npos : end - v);
    }
    return "";
}

std::string WebGameViewController::getMainDomain() const {
    auto url = pageURL(mUrl_);
    if (!url) return "";
    return url->scheme() + "://" + url->host();
}

void WebGameViewController::parseUrl(const std::string& url) {
    domainArr_.clear();
    std::string other = getParamByName(kOtherParam, url);
    size_t start = 0;
    while (true) {
        size_t semi = other.find(';', start);
        domainArr_.push_back(other.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    mainUrl_ = getMainDomain();
    // The main address is tested along with the others; handleLineTest recognises it by comparing
    // with mainUrl_, so both must hold the same text.
    domainArr_.push_back(mainUrl_);
}

std::string WebGameViewController::lineTestUrl(const std::string& candidate) {
    std::string url = candidate;
    if (url.empty() || url.back() != '/') url += '/';
    url += kLineTestFile;
    auto parsed = pageURL(url);
    if (!parsed || !(equalsIgnoringCase(parsed->scheme(), "http") || equalsIgnoringCase(parsed->scheme(), "https"))) return "";
    return url;
}

bool WebGameViewController::lineTestPasses(const std::string& body) {
    return fnd::utf8::isValid(body) && equalsIgnoringCase(body, kLineTestPassBody);
}

void WebGameViewController::testDomains() {
    auto keep = self();
    for (const std::string& candidate : domainArr_) {
        if (candidate.empty()) continue;
        std::string url = lineTestUrl(candidate);
        if (url.empty()) {
            fnd::NSLog("WebGameViewController: no line test URL for " + candidate);
            fnd::RunLoop::main().post([keep, candidate] { keep->handleLineTest(candidate, true, false); });
            continue;
        }
        net::URLRequest request;
        request.url = url;
        auto task = net::URLSession::sharedSession()->dataTaskWithRequest(
            request, [keep, candidate](const std::string& data, const std::optional<net::HTTPURLResponse>& response,
                                       const std::optional<net::NSError>& error) {
                bool transportError = error.has_value() || !response.has_value();
                bool passed = !transportError && lineTestPasses(data);
                fnd::RunLoop::main().post(
                    [keep, candidate, transportError, passed] { keep->handleLineTest(candidate, transportError, passed); });
            });
        task->setBodyReadLimit(kLineTestReadLimit);
        task->resume();
    }
}

void WebGameViewController::handleLineTest(const std::string& candidate, bool transportError, bool passed) {
    ++lineTestsAnswered_;
    if (left_) return;  // a left game reloads nothing
    if (transportError) {
        if (candidate == mainUrl_) {
            mainDomainError_ = true;
            if (!tryUrl_.empty()) cancelAndReload();
        }
        return;
    }
    if (tryUrl_.empty() && candidate != mainUrl_ && passed) tryUrl_ = candidate;
    if (!tryUrl_.empty() && mainDomainError_ && tryUrl_ == candidate) cancelAndReload();
}

void WebGameViewController::retryNextUrl() {
    if (left_) return;
    auto keep = self();
    double wait = std::max<int32_t>(0, PlatformUtils::getEnterGameTime());
    block_ = fnd::RunLoop::main().after(wait, [keep] {
        keep->block_ = 0;  // running now: nothing left to cancel
        if (keep->left_) {
            // Still run at its time, so that the release comes after it; nothing more.
            fnd::NSLog(kLeftStepLog);
            return;
        }
        if (!keep->tryUrl_.empty()) {
            keep->loadGame();
        } else {
            keep->showRetryViewWithType(kRetryDialogNetError);
        }
    });
}

std::string WebGameViewController::reloadUrl(const std::string& working, const std::string& pageUrl) {
    std::string base = working;
    if (!base.empty() && base.back() == '/') base.pop_back();
    auto page = pageURL(pageUrl);
    if (!page) return base;
    // The path stays percent-encoded, so the new URL is one the web view can load.
    std::string path = page->pathAsWritten();
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    auto query = page->query();
    return base + path + (query ? "?" + *query : "");
}

void WebGameViewController::loadGame() {
    if (left_) return;
    auto keep = self();
    loadUrl(reloadUrl(tryUrl_, mUrl_));
    tryUrl_.clear();
    retryNextUrl();
}

void WebGameViewController::cancelAndReload() {
    auto keep = self();  // the step may hold the last other reference
    // loadGame starts a new timer, so the pending one must go first, or both would fire.
    if (block_) {
        fnd::RunLoop::main().cancel(block_);
        block_ = 0;
    }
    loadGame();
}

void WebGameViewController::cancelRetry() {
    // Needed because the timer's closure may hold the last reference to the container, and
    // cancelling can drop it.
    auto keep = self();
    if (block_) {
        fnd::RunLoop::main().cancel(block_);
        block_ = 0;
    }
    if (alertView_) {
        // dismiss only takes the dialog off the screen and runs neither of its blocks, so the game
        // stays open.
        alertView_->dismiss();
        alertView_.reset();
    }
}

void WebGameViewController::showRetryViewWithType(int32_t type) {
    block_ = 0;
    if (left_) return;
    auto keep = self();
    auto alert = GAlertView::initWithFrame(view()->bounds());
    alert->titleLabel()->text = PlatformUtils::i18nText(kRetryTitle);
    alert->contentLabel()->text = PlatformUtils::i18nText(type == kRetryDialogRetry ? kRetryContent : kNetErrorContent);
    alert->cancelBtn()->setTitle(PlatformUtils::i18nText(kRetryCancel), ui::UIControlStateNormal);
    alert->singleBtn()->setTitle(PlatformUtils::i18nText(kRetrySure), ui::UIControlStateNormal);
    alert->continueBtn()->setTitle(PlatformUtils::i18nText(kRetrySure), ui::UIControlStateNormal);
    alert->showSingle(type == kRetryDialogNetError);
    showDialog(alert);
}
