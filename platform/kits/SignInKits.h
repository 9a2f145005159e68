#pragma once
// The parts of the Google sign-in client and of the Facebook client that a sign-in and a
// link share use: the Google user and outcome, the Facebook login manager, graph request and
// share dialog. Each call is recorded on its client (GoogleSignInClient / FacebookClient in
// OutsideKits.h), which holds the outcomes a test configures. Completions and delegate calls
// come later, on the main queue, as the real clients answer. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/URL.h"
#include "foundation/Value.h"

namespace ui { class UIViewController; }

namespace kits {

// ---- Google ----
// The signed-in user: the ID token of its authentication and the e-mail of its profile.
struct GoogleSignInUser {
    std::optional<std::string> idToken;
    std::optional<std::string> email;
};
// How a sign-in ends: a user, or an error (its description).
struct GoogleSignInOutcome {
    std::optional<GoogleSignInUser> user;
    std::optional<std::string> error;
};
// The completion receives the user (none on error) and the error (none on success).
using GoogleSignInCompletion = std::function<void(const GoogleSignInUser* user, const std::optional<std::string>& error)>;

// ---- Facebook login ----
struct FacebookLoginResult {
    bool isCancelled = false;
    std::optional<std::string> tokenString;  // the access token's text
};
// How a login ends: an error, a cancel, or a granted token.
struct FacebookLoginOutcome {
    std::optional<std::string> error;
    bool cancelled = false;
    std::optional<std::string> tokenString;
    // A granted login becomes the client's current access token.
    bool setsCurrentAccessToken = true;
};
using FacebookLoginHandler = std::function<void(const FacebookLoginResult& result, const std::optional<std::string>& error)>;

// One login manager; each is numbered in the client's call list ("loginManager <n> ...").
class FacebookLoginManager {
public:
    FacebookLoginManager();
    int serial() const { return serial_; }
    void logInWithPermissions(const std::vector<std::string>& permissions,
                              const std::shared_ptr<ui::UIViewController>& presenter, FacebookLoginHandler handler);
    void logOut();

private:
    int serial_;
};

// ---- Facebook graph requests ----
struct FacebookGraphRequestConnection {};
// How a graph request ends: a result dictionary, or an error.
struct FacebookGraphOutcome {
    fnd::Value result;
    std::optional<std::string> error;
};
using FacebookGraphCompletion = std::function<void(const FacebookGraphRequestConnection& connection, const fnd::Value& result,
                                                   const std::optional<std::string>& error)>;

class FacebookGraphRequest {
public:
    FacebookGraphRequest(std::string graphPath, fnd::Dictionary parameters);
    void startWithCompletion(FacebookGraphCompletion completion);

private:
    std::string graphPath_;
    fnd::Dictionary parameters_;
};

// ---- Facebook link sharing ----
struct FacebookShareLinkContent {
    std::optional<fnd::URL> contentURL;
};
// The sharing delegate's three calls.
struct FacebookSharingDelegate {
    std::function<void(const fnd::Value& results)> didCompleteWithResults;
    std::function<void(const std::string& error)> didFailWithError;
    std::function<void()> didCancel;
};
// How a shown dialog ends; Pending leaves it open.
struct FacebookShareOutcome {
    enum class Kind { Completed, Failed, Cancelled, Pending } kind = Kind::Cancelled;
    fnd::Value results;
    std::string error;
};

class FacebookShareDialog {
public:
    // Shows a dialog over the controller (recorded as "shareDialog <URL or (no URL)>").
    static std::shared_ptr<FacebookShareDialog> showFromViewController(const std::shared_ptr<ui::UIViewController>& presenter,
                                                                       const FacebookShareLinkContent& content,
                                                                       FacebookSharingDelegate delegate);
};

}  // namespace kits
