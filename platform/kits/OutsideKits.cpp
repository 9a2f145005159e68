#include "kits/OutsideKits.h"

#include "foundation/Trace.h"

namespace kits {

void RecordingClient::record(const std::string& call) {
    calls_.push_back(call);
    fnd::Trace::record("kit." + name_ + ": " + call);
}

bool RecordingClient::claims(const std::string& url) const {
    for (const auto& p : claimedURLPrefixes)
        if (url.rfind(p, 0) == 0) return true;
    return false;
}

FacebookClient& FacebookClient::shared() { static FacebookClient c; return c; }
void FacebookClient::applicationDidFinishLaunchingWithOptions(const fnd::Value&) { record("launch"); }
bool FacebookClient::applicationOpenURL(const std::string& url, const fnd::Value& sourceApplication, const fnd::Value&) {
    record("openURL " + url + " from " + sourceApplication.stringOr(""));
    return claims(url);
}

CrashReporter& CrashReporter::shared() { static CrashReporter c; return c; }
void CrashReporter::start() {
    started_ = true;
    record("start");
}

GoogleSignInClient& GoogleSignInClient::shared() { static GoogleSignInClient c; return c; }
bool GoogleSignInClient::handleURL(const std::string& url) {
    record("handleURL " + url);
    return claims(url);
}

void GoogleSignInClient::configure(const std::string& clientID) {
    clientID_ = clientID;
    record("configure " + clientID);
}

PushClient& PushClient::shared() { static PushClient c; return c; }
void PushClient::registerDeviceToken(const fnd::Data& token) {
    token_ = token;
    record("registerDeviceToken " + std::to_string(token.bytes.size()));
}

LineClient& LineClient::shared() { static LineClient c; return c; }
void LineClient::setup(const std::string& channelID, const std::string& universalLinkURL) {
    channelID_ = channelID;
    record("setup " + channelID);
}
bool LineClient::openURL(const std::string& url, const fnd::Value&) {
    record("openURL " + url);
    return claims(url);
}

void resetAllKits() {
    FacebookClient::shared().reset();
    CrashReporter::shared().reset();
    GoogleSignInClient::shared().reset();
    PushClient::shared().reset();
    LineClient::shared().reset();
}

}  // namespace kits
