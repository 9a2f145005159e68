/*
 * Connects the app's launch, URL and login calls to the shared LineClient. registerLine has to run
 * first, since it gives the client its channel; a login before that fails at once. The URLs the
 * app is opened with are passed on to the client, and the outcome of a login reaches the caller
 * through its completion. The object itself holds no login state here; the lock guards only the
 * shared pointer.
 */
#include "services/LineLogin.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "kits/OutsideKits.h"

namespace {
constexpr const char* kChannelIDKey = "LineChannelID";
constexpr const char* kNotSetUpLog = "LineLogin: LINE sign-in is not set up; the login fails";
std::mutex g_m;
std::shared_ptr<LineLogin> g_shared;
}  // namespace

// Made on first use and again after destroyLine. The lock keeps two threads from making two
// instances.
std::shared_ptr<LineLogin> LineLogin::getSharedInstance() {
    std::lock_guard<std::mutex> lock(g_m);
    if (!g_shared) g_shared = std::make_shared<LineLogin>();
    return g_shared;
}

// Drops only the shared reference: a caller still holding the pointer keeps its object, and the
// client's set-up is not undone.
void LineLogin::destroyLine() {
    std::lock_guard<std::mutex> lock(g_m);
    g_shared.reset();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::App, "LineLogin", [] { LineLogin::destroyLine(); });

void LineLogin::registerLine() {
    fnd::Value channel = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kChannelIDKey);
    // A missing entry and one that is not a text are treated alike: the client is left without a
    // channel, and only the log tells why later logins fail.
    if (!channel.isString()) {
        fnd::NSLog("LineLogin: no LineChannelID in Info.plist; LINE sign-in is not set up");
        return;
    }
    kits::LineClient::shared().setup(*channel.string(), "");
}

bool LineLogin::applicationOpenurlOpen(ui::UIApplication&, const std::string& url) {
    return kits::LineClient::shared().openURL(url, fnd::Value(fnd::Dictionary{}));
}

bool LineLogin::applicationContinueUserActivityRestorationHandler(ui::UIApplication&, const fnd::NSUserActivity& activity,
                                                                 RestorationHandler) {
    // An activity without a web address is passed on as an empty text, and the client's answer is
    // returned for it too.
    const std::string url = activity.webpageURL ? activity.webpageURL->absoluteString() : std::string();
    return kits::LineClient::shared().openURL(url, fnd::Value(fnd::Dictionary{}));
}

void LineLogin::loginLineFromControllerCompleteWithError(const std::shared_ptr<ui::UIViewController>& controller,
                                                         LoginCompletion completion) {
    auto& client = kits::LineClient::shared();
    // Without the launch-time set-up the client cannot log in at all.
    if (!client.isSetUp()) {
        fnd::NSLog(kNotSetUpLog);
        // Here the completion runs before this function returns, so callers must be ready for an
        // answer during the call.
        if (completion) completion(LoginResultStatus::Failure, "", "", "");
        return;
    }
    // OpenID must stay in the set: LINE issues the ID token read below only when that permission
    // is asked for.
    const std::set<kits::LinePermission> permissions{kits::LinePermission::OpenID, kits::LinePermission::Profile,
                                                     kits::LinePermission::Email};
    client.login(permissions, controller, kits::LineLoginParameters{},
                 [completion = std::move(completion)](const kits::LineLoginOutcome& outcome) {
                     if (outcome.result) {
                         const auto& idToken = outcome.result->accessToken.IDTokenRaw;
                         // A login without an ID token still counts as a success and passes an
                         // empty text, so the caller must check the token before using it.
                         if (completion) completion(LoginResultStatus::Success, idToken.value_or(""), "", "");
                         return;
                     }
                     std::printf("%s\n", outcome.error.c_str());
                     // Output to a pipe or file is buffered, so the flush makes the error text
                     // appear at once.
                     std::fflush(stdout);
                     if (completion) completion(LoginResultStatus::Failure, "", "", "");
                 });
}
