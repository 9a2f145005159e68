#pragma once
// Stand-ins of the outside clients the app calls at launch and when a URL comes in:
// the Facebook client, the crash reporter, the Google sign-in client, the push client and the
// LINE sign-in client. Each records its calls in fnd::Trace ("kit.<name>: <call>") and in
// its own call list, and answers as a test configures it or, where a sign-in waits for the
// player, as the person answers (the host). Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "kits/CrashEvent.h"
#include "kits/SignInKits.h"

namespace ui { class UIViewController; }
namespace ui {
class UNUserNotificationCenter;
class UNUserNotificationCenterDelegate;
struct UNNotification;
struct UNNotificationResponse;
}  // namespace ui

namespace kits {

// Calls and configured answers shared by every stand-in client here. The call list keeps the
// latest calls only (fnd::recordCall), as does the crash reporter's list of sent events.
class RecordingClient {
public:
    explicit RecordingClient(std::string name) : name_(std::move(name)) {}
    const std::vector<std::string>& calls() const { return calls_; }
    // ---- test controls ----
    // URLs that start with one of these prefixes are claimed (answered YES).
    std::vector<std::string> claimedURLPrefixes;
    virtual void reset() { calls_.clear(); claimedURLPrefixes.clear(); }
    virtual ~RecordingClient() = default;

protected:
    void record(const std::string& call);
    bool claims(const std::string& url) const;

private:
    std::string name_;
    std::vector<std::string> calls_;
};

class FacebookClient : public RecordingClient {
public:
    static FacebookClient& shared();
    FacebookClient() : RecordingClient("facebook") {}
    void applicationDidFinishLaunchingWithOptions(const fnd::Value& options);
    bool applicationOpenURL(const std::string& url, const fnd::Value& sourceApplication, const fnd::Value& annotation);
    // The current access token's text, none before a granted login (SignInKits.cpp).
    const std::optional<std::string>& currentAccessToken() const { return currentAccessToken_; }
    // ---- test controls (login, graph requests and sharing, SignInKits.cpp) ----
    // How the following logins, graph requests and share dialogs end; at first a login is
    // cancelled, a graph request gives kGraphResult's members and a share is cancelled.
    FacebookLoginOutcome nextLogin{std::nullopt, true, std::nullopt, true};
    FacebookGraphOutcome nextGraph{fnd::Value(fnd::Dictionary{{"id", "10001"}, {"name", "Player"}, {"email", kGraphEmail}}), std::nullopt};
    FacebookShareOutcome nextShare;
    static constexpr const char* kGraphEmail = "player@example.com";
    std::shared_ptr<ui::UIViewController> lastPresenter() const { return lastPresenter_.lock(); }
    // Logins wait for the player's answer (answerLogin) instead of ending as nextLogin.
    bool waitsForThePlayer = false;
    // The player ends the waiting logins; the graph request that follows a granted one
    // gives graphResult. False when none waits.
    bool answerLogin(const FacebookLoginOutcome& outcome, const fnd::Value& graphResult);
    void reset() override;

private:
    friend class FacebookLoginManager;
    friend class FacebookGraphRequest;
    friend class FacebookShareDialog;
    void finishLogin(const FacebookLoginOutcome& outcome, FacebookLoginHandler handler);
    std::vector<FacebookLoginHandler> waiting_;
    std::optional<std::string> currentAccessToken_;
    std::weak_ptr<ui::UIViewController> lastPresenter_;
    int managersMade_ = 0;
};

class CrashReporter : public RecordingClient {
public:
    static CrashReporter& shared();
    CrashReporter() : RecordingClient("crash") {}
    void start();
    bool started() const { return started_; }
    // Reports an exception (recorded as "notify <name>: <reason>"): the event is made with
    // one error from the exception and the native stack, handed to the callback, and sent
    // when the callback answers true.
    using OnErrorBlock = std::function<bool(CrashEvent&)>;
    void notify(const CrashException& exception, OnErrorBlock block);
    // ---- test controls ----
    const std::vector<CrashEvent>& sentEvents() const { return sent_; }
    // Events made from now on hold no error.
    bool eventsWithoutErrors = false;
    void reset() override { RecordingClient::reset(); started_ = false; sent_.clear(); eventsWithoutErrors = false; }

private:
    bool started_ = false;
    std::vector<CrashEvent> sent_;
};

class GoogleSignInClient : public RecordingClient {
public:
    static GoogleSignInClient& shared();
    GoogleSignInClient() : RecordingClient("google") {}
    bool handleURL(const std::string& url);
    // The sign-in configuration made from a client identifier.
    void configure(const std::string& clientID);
    const std::string& clientID() const { return clientID_; }
    // Sign-in with a configuration (its client identifier) over the controller, recorded as
    // "signIn <clientID>"; the completion comes on the main queue. Sign-out ("signOut").
    void signIn(const std::string& configurationClientID, const std::shared_ptr<ui::UIViewController>& presenter,
                GoogleSignInCompletion completion);
    void signOut();
    // ---- test controls ----
    // How the following sign-ins end; at first as one the player cancelled.
    GoogleSignInOutcome nextSignIn{std::nullopt, kCancelledError};
    static constexpr const char* kCancelledError = "GoogleSignIn: the user cancelled the sign-in";
    std::shared_ptr<ui::UIViewController> lastPresenter() const { return lastPresenter_.lock(); }
    // Sign-ins wait for the player's answer (answerSignIn) instead of ending as nextSignIn.
    bool waitsForThePlayer = false;
    // The player ends the waiting sign-ins; false when none waits.
    bool answerSignIn(const GoogleSignInOutcome& outcome);
    void reset() override {
        RecordingClient::reset();
        clientID_.clear();
        nextSignIn = GoogleSignInOutcome{std::nullopt, kCancelledError};
        lastPresenter_.reset();
        waitsForThePlayer = false;
        waiting_.clear();
    }

private:
    std::string clientID_;
    void finishSignIn(const GoogleSignInOutcome& outcome, GoogleSignInCompletion completion);
    std::weak_ptr<ui::UIViewController> lastPresenter_;
    std::vector<GoogleSignInCompletion> waiting_;
};

// The permission and presentation types a push registration asks for (bits of the system's
// authorization options).
struct PushRegisterEntity {
    int64_t types = 0;
};
// The app's side of the push client: the notification centre's calls, relayed.
struct PushClientDelegate {
    std::function<void(ui::UNUserNotificationCenter&, const ui::UNNotification&, std::function<void(int64_t)>)> willPresentNotification;
    std::function<void(ui::UNUserNotificationCenter&, const ui::UNNotificationResponse&, std::function<void()>)> didReceiveNotificationResponse;
    std::function<void(ui::UNUserNotificationCenter&, const ui::UNNotification*)> openSettingsForNotification;
};

// The push client (its calls and relays are defined in PushClient.cpp).
class PushClient : public RecordingClient {
public:
    static PushClient& shared();
    PushClient() : RecordingClient("push") {}
    void registerDeviceToken(const fnd::Data& token);
    const fnd::Data& deviceToken() const { return token_; }
    // Asks the player for the types, registers for remote notifications and becomes the
    // notification centre's delegate, relaying its calls to the app's delegate.
    void registerForRemoteNotificationConfig(const PushRegisterEntity& entity, PushClientDelegate delegate);
    void setDebugMode();
    void setupWithOption(const fnd::Value& launchOptions, const std::string& appKey, const std::string& channel,
                         bool apsForProduction, const fnd::Value& advertisingIdentifier);
    // The completion runs once the client has an answer: 0 with the identifier, or another code.
    using RegistrationIDHandler = std::function<void(int32_t resCode, const std::string& registrationID)>;
    void registrationIDCompletionHandler(RegistrationIDHandler handler);
    // The identifier; the empty text until the service gave one.
    std::string registrationID() const { return registrationID_; }
    void handleRemoteNotification(const fnd::Value& userInfo);

    // ---- test controls ----
    bool debugMode() const { return debugMode_; }
    // The service answers the pending identifier requests (on the calling thread); code 0
    // gives the client the identifier.
    void answerRegistrationIDRequests(int32_t resCode, const std::string& registrationID);
    size_t pendingRegistrationIDRequests() const { return pending_.size(); }
    void reset() override;

private:
    fnd::Data token_;
    bool debugMode_ = false;
    std::string registrationID_;
    std::vector<RegistrationIDHandler> pending_;
    std::shared_ptr<ui::UNUserNotificationCenterDelegate> relay_;
};

// What a LINE login asks the player to grant.
enum class LinePermission { OpenID, Profile, Email };
// The login's options; the client's defaults.
struct LineLoginParameters {};
struct LineAccessToken {
    std::string value;
    std::optional<std::string> IDTokenRaw;
};
struct LineLoginResult {
    LineAccessToken accessToken;
};
// A login's outcome: a result, or an error (its description).
struct LineLoginOutcome {
    std::optional<LineLoginResult> result;
    std::string error;
};

class LineClient : public RecordingClient {
public:
    static LineClient& shared();
    LineClient() : RecordingClient("line") {}
    void setup(const std::string& channelID, const std::string& universalLinkURL);
    bool isSetUp() const { return !channelID_.empty(); }
    const std::string& channelID() const { return channelID_; }
    void reset() override;
    bool openURL(const std::string& url, const fnd::Value& options);
    // Starts a login shown over the controller (recorded as "login <permissions>"); the handler
    // hears the outcome on the main queue. Without set-up the login fails.
    using LoginHandler = std::function<void(const LineLoginOutcome&)>;
    void login(const std::set<LinePermission>& permissions, const std::shared_ptr<ui::UIViewController>& presenter,
               const LineLoginParameters& parameters, LoginHandler handler);

    // ---- test controls ----
    // How the following logins end: signed in (with or without an ID token), or failed with
    // the error; at first they fail as a login the player cancelled.
    void succeedLoginsWith(std::optional<std::string> idToken, std::string accessToken = kAccessToken);
    void failLoginsWith(std::string error);
    // The controller the last login was shown over.
    std::shared_ptr<ui::UIViewController> lastLoginPresenter() const { return lastPresenter_.lock(); }
    // Logins wait for the player's answer (answerLogin) instead of ending as configured.
    bool waitsForThePlayer = false;
    // The player ends the waiting logins; false when none waits.
    bool answerLogin(const LineLoginOutcome& outcome);
    static constexpr const char* kAccessToken = "line-access-token";
    static constexpr const char* kCancelledError = "LineSDKError: the user cancelled the login";
    static constexpr const char* kNotSetUpError = "LineSDKError: LoginManager is not set up";

private:
    std::string channelID_;
    LineLoginOutcome nextOutcome_{std::nullopt, kCancelledError};
    std::weak_ptr<ui::UIViewController> lastPresenter_;
    std::vector<LoginHandler> waiting_;
};

// Clears every client's calls and answers (between tests): the clients here and the
// captcha, identity, analytics, device-risk and customer-chat clients.
void resetAllKits();

}  // namespace kits
