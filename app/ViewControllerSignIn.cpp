// Google and Facebook sign-in over the root view controller. The outcome goes to the scripts
// as onGoogleLoginResult / onFacebookLoginResult with the token and the e-mail address;
// Facebook errors and cancels are only logged. Main thread; the clients' completions only
// read the result and queue one callback.

#include <optional>
#include <string>
#include <vector>

#include "app/ViewController.h"
#include "foundation/Log.h"
#include "kits/OutsideKits.h"
#include "kits/SignInKits.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"

namespace {
constexpr const char* kOnGoogleLoginResult = "onGoogleLoginResult";
constexpr const char* kOnFacebookLoginResult = "onFacebookLoginResult";
constexpr const char* kEmptyTokenResult = "{id_token:''}";
constexpr const char* kAbsentValue = "(null)";
constexpr const char* kGraphPath = "me?fields=id,name,email";
constexpr const char* kEmailKey = "email";
constexpr const char* kErrorLog = "error";
constexpr const char* kCancelledLog = "Cancelled";
constexpr const char* kNoClientIDLog = "googleLogin: no googleIosAppId in Info.plist; the sign-in fails";
const std::vector<std::string> kFacebookPermissions = {"public_profile", "email"};

// {id_token:"<token>",email:"<email>"}, an absent value written as (null).
std::string tokenAndEmail(const std::optional<std::string>& token, const std::optional<std::string>& email) {
    return "{id_token:" + script::quoted(token.value_or(kAbsentValue)) + ",email:" + script::quoted(email.value_or(kAbsentValue)) +
           "}";
}

void sendResult(const char* name, const std::string& result) {
    PlatformUtils::callJSMethod(script::callback(script::kPlatformUtils, name, {result}));
}

// The graph result's "email": a text as itself, another value as its description, none when absent.
std::optional<std::string> emailOf(const fnd::Value& graphResult) {
    const fnd::Value& email = graphResult[kEmailKey];
    if (email.isNull()) return std::nullopt;
    if (const std::string* text = email.string()) return *text;
    return email.description();
}
}  // namespace

void ViewController::googleLogin() {
    auto& google = kits::GoogleSignInClient::shared();
    // Without a client identifier the client cannot sign in: it ends as a failed sign-in.
    if (google.clientID().empty()) {
        fnd::NSLog(kNoClientIDLog);
        sendResult(kOnGoogleLoginResult, kEmptyTokenResult);
        return;
    }
    google.signIn(google.clientID(), shared_from_this(),
                  [](const kits::GoogleSignInUser* user, const std::optional<std::string>& error) {
                      if (error || !user) {
                          sendResult(kOnGoogleLoginResult, kEmptyTokenResult);
                          return;
                      }
                      sendResult(kOnGoogleLoginResult, tokenAndEmail(user->idToken, user->email));
                  });
}

void ViewController::googleLogout() { kits::GoogleSignInClient::shared().signOut(); }

void ViewController::facebookLogin() {
    loginManager = std::make_shared<kits::FacebookLoginManager>();
    loginManager->logInWithPermissions(
        kFacebookPermissions, shared_from_this(),
        [](const kits::FacebookLoginResult& result, const std::optional<std::string>& error) {
            if (error) {
                fnd::NSLog(kErrorLog);
                return;
            }
            if (result.isCancelled) {
                fnd::NSLog(kCancelledLog);
                return;
            }
            if (!kits::FacebookClient::shared().currentAccessToken()) return;
            kits::FacebookGraphRequest request(kGraphPath, fnd::Dictionary{});
            request.startWithCompletion([token = result.tokenString](const kits::FacebookGraphRequestConnection&,
                                                                     const fnd::Value& graphResult,
                                                                     const std::optional<std::string>& graphError) {
                if (graphError) return;
                sendResult(kOnFacebookLoginResult, tokenAndEmail(token, emailOf(graphResult)));
            });
        });
}

void ViewController::facebookLogout() {
    if (loginManager) loginManager->logOut();
}
