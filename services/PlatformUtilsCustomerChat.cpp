// Customer chat for the scripts: configuring the chat client, showing its window and
// clearing its conversation, and answering the client's delegate calls with the single
// PlatformUtils instance, which offers the chat in an alert when a message arrives while
// the window is not shown. Main thread: delegate calls that come on another thread are
// carried to the main queue.

#include <string>

#include "app/ViewController.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "kits/LiveChatClient.h"
#include "services/PlatformUtils.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"

OBJC_CLASS_METHOD(PlatformUtils, "initLiveChat:_groupId:", &PlatformUtils::initLiveChatGroupId);
OBJC_CLASS_METHOD(PlatformUtils, "serviceChat", &PlatformUtils::serviceChat);
OBJC_CLASS_METHOD(PlatformUtils, "clearSession:", &PlatformUtils::clearSession);

namespace {
constexpr const char* kSupportTitle = "Support";
constexpr const char* kGoToChatTitle = "Go to Chat";
constexpr const char* kCancelTitle = "Cancel";

constexpr const char* kOpenLog = "Chat open...";
constexpr const char* kOpenLogSeparator = " - ";
constexpr const char* kLicenseIdLog = "Chat licenseId";
constexpr const char* kGroupIdLog = "Chat groupId";
constexpr const char* kClearSessionLog = "Chat clearSession";
constexpr const char* kReceivedLog = "Chat receivedWithMessage";
constexpr const char* kPresentedLog = "Chat presented";
constexpr const char* kDismissedLog = "Chat dismissed";
constexpr const char* kLoadingFailureLog = "Chat loading failure ";
constexpr const char* kNoInstanceLog = "Chat: PlatformUtils is not set up yet; the chat event is dropped";

kits::LiveChatClient& chat() { return kits::LiveChatClient::shared(); }

// Runs the delegate member on the single instance of the moment of the event, on the main
// thread: at once when called there, else through the main queue (the members use UIKit).
template <typename F>
void onInstance(F f) {
    auto run = [f = std::move(f)] {
        if (auto instance = PlatformUtils::getInstance()) f(*instance);
        else fnd::NSLog(kNoInstanceLog);
    };
    if (fnd::RunLoop::isMainThread()) run();
    else fnd::DispatchQueue::main()->async(std::move(run));
}

kits::LiveChatDelegate instanceDelegate() {
    kits::LiveChatDelegate d;
    d.receivedMessage = [](const kits::LiveChatMessage& m) {
        onInstance([text = m.text](PlatformUtils& p) { p.receivedWithMessage(text); });
    };
    d.chatPresented = [] { onInstance([](PlatformUtils& p) { p.chatPresented(); }); };
    d.chatDismissed = [] { onInstance([](PlatformUtils& p) { p.chatDismissed(); }); };
    d.chatLoadingFailed = [](const std::string& e) { onInstance([e](PlatformUtils& p) { p.chatLoadingFailedWithError(e); }); };
    d.handleURL = [](const fnd::URL& url) { onInstance([url](PlatformUtils& p) { p.handleWithURL(url); }); };
    return d;
}
}  // namespace

void PlatformUtils::initLiveChatGroupId(const std::string& licenseId, const std::string& groupId) {
    fnd::NSLog(kOpenLog + licenseId + kOpenLogSeparator + groupId);
    if (!licenseId.empty()) {
        fnd::NSLog(kLicenseIdLog);
        chat().setLicenseId(licenseId);
    }
    if (!groupId.empty()) {
        fnd::NSLog(kGroupIdLog);
        chat().setGroupId(groupId);
    }
    chat().setDelegate(instanceDelegate());
}

void PlatformUtils::serviceChat() { chat().presentChat(true); }

void PlatformUtils::clearSession(const objc::Id& unused) {
    (void)unused;
    fnd::NSLog(kClearSessionLog);
    chat().clearSession();
}

void PlatformUtils::receivedWithMessage(const std::string& text) {
    if (chat().isChatPresented()) return;
    auto alert = ui::UIAlertController::alertControllerWithTitle(kSupportTitle, text, ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle(kGoToChatTitle, ui::UIAlertActionStyle::Default,
                                                        [](const ui::UIAlertAction&) {
                                                            if (!chat().isChatPresented()) chat().presentChat(true);
                                                        }));
    fnd::NSLog(kReceivedLog);
    alert->addAction(ui::UIAlertAction::actionWithTitle(kCancelTitle, ui::UIAlertActionStyle::Cancel));
    if (viewController_) viewController_->presentViewController(alert, true);
}

void PlatformUtils::chatPresented() { fnd::NSLog(kPresentedLog); }
void PlatformUtils::chatDismissed() { fnd::NSLog(kDismissedLog); }
void PlatformUtils::chatLoadingFailedWithError(const std::string& localizedDescription) {
    fnd::NSLog(kLoadingFailureLog + localizedDescription);
}

void PlatformUtils::handleWithURL(const fnd::URL& url) {
    ui::UIApplication::sharedApplication().openURL(url, fnd::Value(fnd::Dictionary{}));
}
