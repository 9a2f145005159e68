#include "kits/OutsideKits.h"
#include "foundation/CallRecord.h"

#include "foundation/DispatchQueue.h"
#include "foundation/TestReset.h"
#include "foundation/Trace.h"
#include "kits/AnalyticsClient.h"
#include "kits/CaptchaKits.h"
#include "kits/DeviceRiskClient.h"
#include "kits/IdentityKit.h"
#include "kits/LiveChatClient.h"

namespace kits {

void RecordingClient::record(const std::string& call) {
    fnd::recordCall(calls_, call);
    fnd::Trace::record("kit." + name_ + ": " + call);
}

bool RecordingClient::claims(const std::string& url) const {
    for (const auto& p : claimedURLPrefixes)
        if (url.rfind(p, 0) == 0) return true;
    return false;
}

FacebookClient& FacebookClient::shared() { static FacebookClient c; return c; }

const bool g_facebookTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "FacebookClient", [] {
    FacebookClient::shared().reset();
});

void FacebookClient::applicationDidFinishLaunchingWithOptions(const fnd::Value&) { record("launch"); }
bool FacebookClient::applicationOpenURL(const std::string& url, const fnd::Value& sourceApplication, const fnd::Value&) {
    record("openURL " + url + " from " + sourceApplication.stringOr(""));
    return claims(url);
}

CrashReporter& CrashReporter::shared() { static CrashReporter c; return c; }

const bool g_crashTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "CrashReporter", [] {
    CrashReporter::shared().reset();
});

void CrashReporter::start() {
    started_ = true;
    record("start");
}

void CrashReporter::notify(const CrashException& exception, OnErrorBlock block) {
    record("notify " + exception.name + ": " + exception.reason);
    CrashEvent event;
    if (!eventsWithoutErrors)
        event.errors.push_back(CrashError{exception.name, exception.reason, {CrashStackFrame{"Lanternhall-mobile", "main"}}});
    // The block gets the event by reference, so its edits are what is stored. Answering false
    // drops the event, though the notify call stays recorded; without a block the event is always
    // stored.
    if (block && !block(event)) return;
    fnd::recordCall(sent_, std::move(event));
}

GoogleSignInClient& GoogleSignInClient::shared() { static GoogleSignInClient c; return c; }

const bool g_googleTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "GoogleSignInClient", [] {
    GoogleSignInClient::shared().reset();
});

bool GoogleSignInClient::handleURL(const std::string& url) {
    record("handleURL " + url);
    return claims(url);
}

void GoogleSignInClient::configure(const std::string& clientID) {
    clientID_ = clientID;
    record("configure " + clientID);
}

PushClient& PushClient::shared() { static PushClient c; return c; }

const bool g_pushTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "PushClient", [] {
    PushClient::shared().reset();
});

void PushClient::registerDeviceToken(const fnd::Data& token) {
    token_ = token;
    record("registerDeviceToken " + std::to_string(token.bytes.size()));
}

LineClient& LineClient::shared() { static LineClient c; return c; }

const bool g_lineTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "LineClient", [] {
    LineClient::shared().reset();
});

void LineClient::setup(const std::string& channelID, const std::string& universalLinkURL) {
    channelID_ = channelID;
    record("setup " + channelID);
}
bool LineClient::openURL(const std::string& url, const fnd::Value& options) {
    const bool noOptions = options.isNull() || (options.isDictionary() && options.dictionary()->empty());
    record("openURL " + url + (noOptions ? "" : " options " + fnd::toJSON(options)));
    return claims(url);
}

void LineClient::reset() {
    RecordingClient::reset();
    channelID_.clear();
    nextOutcome_ = LineLoginOutcome{std::nullopt, kCancelledError};
    lastPresenter_.reset();
    waitsForThePlayer = false;
    // Waiting handlers are discarded without being called. Handlers already posted to the main
    // queue are not withdrawn here.
    waiting_.clear();
}

void LineClient::login(const std::set<LinePermission>& permissions, const std::shared_ptr<ui::UIViewController>& presenter,
                       const LineLoginParameters&, LoginHandler handler) {
    std::string call = "login";
    // The set iterates in enum order, so asking for Email and OpenID is recorded as "login openid
    // email" whatever order they were inserted in.
    for (LinePermission p : permissions)
        call += p == LinePermission::OpenID ? " openid" : p == LinePermission::Profile ? " profile" : " email";
    record(call);
    lastPresenter_ = presenter;
    // Only a client that is set up waits for the player. Without a channel the login goes on to
    // fail with kNotSetUpError, even when waitsForThePlayer is true.
    if (isSetUp() && waitsForThePlayer) {
        if (handler) waiting_.push_back(std::move(handler));
        return;
    }
    // The outcome is copied now, so reconfiguring the client afterwards does not change a login
    // already on its way.
    LineLoginOutcome outcome = isSetUp() ? nextOutcome_ : LineLoginOutcome{std::nullopt, kNotSetUpError};
    if (!handler) return;
    fnd::DispatchQueue::main()->async([handler = std::move(handler), outcome = std::move(outcome)] { handler(outcome); });
}

bool LineClient::answerLogin(const LineLoginOutcome& outcome) {
    if (waiting_.empty()) return false;
    // Every waiting handler gets the same outcome and the list is left empty, so a second answer
    // returns false unless another login has begun to wait.
    auto handlers = std::move(waiting_);
    waiting_.clear();
    for (auto& handler : handlers)
        fnd::DispatchQueue::main()->async([handler = std::move(handler), outcome] { handler(outcome); });
    return true;
}

void LineClient::succeedLoginsWith(std::optional<std::string> idToken, std::string accessToken) {
    nextOutcome_ = LineLoginOutcome{LineLoginResult{LineAccessToken{std::move(accessToken), std::move(idToken)}}, ""};
}

void LineClient::failLoginsWith(std::string error) { nextOutcome_ = LineLoginOutcome{std::nullopt, std::move(error)}; }

void resetAllKits() {
    FacebookClient::shared().reset();
    CrashReporter::shared().reset();
    GoogleSignInClient::shared().reset();
    PushClient::shared().reset();
    LineClient::shared().reset();
    LiveChatClient::shared().reset();
    GeeTestClient::shared().reset();
    BotionClient::shared().reset();
    IdentityKit::shared().reset();
    AnalyticsClient::sharedInstance().reset();
    DeviceRiskClient::shared().reset();
}

}  // namespace kits
