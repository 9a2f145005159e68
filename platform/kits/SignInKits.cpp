/*
 * Plays out Google sign-ins and Facebook logins, graph requests and link shares: a call is
 * recorded, its outcome is chosen, and a task on the main queue delivers it. Sign-ins and logins
 * can instead park their callbacks until the player's answer sends them down the same finishing
 * path. The Facebook manager, request and dialog objects keep no outcomes themselves; they work on
 * the shared FacebookClient, so a reset there affects them all.
 */
#include "kits/SignInKits.h"

#include "foundation/DispatchQueue.h"
#include "kits/OutsideKits.h"

namespace kits {

namespace {
// The caller has usually returned before the task runs, so tasks must capture what they need by
// value, not by reference to locals.
void later(std::function<void()> fn) { fnd::DispatchQueue::main()->async(std::move(fn)); }
}  // namespace

// ---- Google ----
void GoogleSignInClient::signIn(const std::string& configurationClientID,
                                const std::shared_ptr<ui::UIViewController>& presenter, GoogleSignInCompletion completion) {
    record("signIn " + configurationClientID);
    lastPresenter_ = presenter;
    // Without a completion nothing is parked or posted; only the record and the presenter remain.
    if (!completion) return;
    if (waitsForThePlayer) {
        waiting_.push_back(std::move(completion));
        return;
    }
    finishSignIn(nextSignIn, std::move(completion));
}

void GoogleSignInClient::finishSignIn(const GoogleSignInOutcome& outcome, GoogleSignInCompletion completion) {
    // The user pointer refers to the task's own copy of the outcome and is valid only during the
    // call, so a completion must copy what it wants to keep. An outcome with neither user nor
    // error is delivered as kCancelledError.
    later([outcome, completion = std::move(completion)] {
        // Without a user the sign-in always ends with an error; a user may come with one too.
        if (outcome.user) completion(&*outcome.user, outcome.error);
        else completion(nullptr, outcome.error.value_or(kCancelledError));
    });
}

bool GoogleSignInClient::answerSignIn(const GoogleSignInOutcome& outcome) {
    if (waiting_.empty()) return false;
    auto completions = std::move(waiting_);
    waiting_.clear();
    for (auto& completion : completions) finishSignIn(outcome, std::move(completion));
    return true;
}

void GoogleSignInClient::signOut() { record("signOut"); }

// ---- Facebook ----
void FacebookClient::reset() {
    RecordingClient::reset();
    nextLogin = FacebookLoginOutcome{std::nullopt, true, std::nullopt, true};
    nextGraph = FacebookGraphOutcome{fnd::Value(fnd::Dictionary{{"id", "10001"}, {"name", "Player"}, {"email", kGraphEmail}}),
                                     std::nullopt};
    nextShare = FacebookShareOutcome{};
    currentAccessToken_.reset();
    lastPresenter_.reset();
    managersMade_ = 0;
    waitsForThePlayer = false;
    waiting_.clear();
}

// The count is raised before it is read, so the first manager after a reset is number 1.
FacebookLoginManager::FacebookLoginManager() : serial_(++FacebookClient::shared().managersMade_) {}

void FacebookLoginManager::logInWithPermissions(const std::vector<std::string>& permissions,
                                                const std::shared_ptr<ui::UIViewController>& presenter,
                                                FacebookLoginHandler handler) {
    auto& client = FacebookClient::shared();
    std::string call = "loginManager " + std::to_string(serial_) + " logIn";
    for (const auto& p : permissions) call += " " + p;
    client.record(call);
    client.lastPresenter_ = presenter;
    if (client.waitsForThePlayer) {
        // An empty handler is parked too, because finishing a login can also set the current
        // access token.
        client.waiting_.push_back(std::move(handler));
        return;
    }
    // nextLogin is copied into the task, so changing it after this call affects later logins only.
    client.finishLogin(client.nextLogin, std::move(handler));
}

bool FacebookClient::answerLogin(const FacebookLoginOutcome& outcome, const fnd::Value& graphResult) {
    if (waiting_.empty()) return false;
    // Set before the handlers are posted, so a graph request started from one of them gets this
    // result. It stays in force for later requests until replaced or reset.
    nextGraph = FacebookGraphOutcome{graphResult, std::nullopt};
    auto handlers = std::move(waiting_);
    waiting_.clear();
    for (auto& handler : handlers) finishLogin(outcome, std::move(handler));
    return true;
}

void FacebookClient::finishLogin(const FacebookLoginOutcome& outcome, FacebookLoginHandler handler) {
    later([outcome, handler = std::move(handler)] {
        auto& c = FacebookClient::shared();
        FacebookLoginResult result;
        // An error takes precedence over a cancel: with both set, the handler gets the error and
        // isCancelled is false. A token is passed on only when neither is set.
        if (!outcome.error && !outcome.cancelled) {
            result.tokenString = outcome.tokenString;
            // Stored before the handler runs, so the handler can already read it. A grant without
            // a token text stores an empty text, which still counts as having a token.
            if (outcome.setsCurrentAccessToken) c.currentAccessToken_ = outcome.tokenString.value_or("");
        }
        result.isCancelled = !outcome.error && outcome.cancelled;
        if (handler) handler(result, outcome.error);
    });
}

void FacebookLoginManager::logOut() {
    auto& client = FacebookClient::shared();
    client.record("loginManager " + std::to_string(serial_) + " logOut");
    // Cleared at once, not through the queue.
    client.currentAccessToken_.reset();
}

FacebookGraphRequest::FacebookGraphRequest(std::string graphPath, fnd::Dictionary parameters)
    : graphPath_(std::move(graphPath)), parameters_(std::move(parameters)) {}

void FacebookGraphRequest::startWithCompletion(FacebookGraphCompletion completion) {
    auto& client = FacebookClient::shared();
    client.record("graphRequest " + graphPath_ + " " + fnd::toJSON(fnd::Value(parameters_)));
    if (!completion) return;
    later([outcome = client.nextGraph, completion = std::move(completion)] {
        FacebookGraphRequestConnection connection;
        // On an error the completion gets a null result, even if the outcome also carries one.
        if (outcome.error) completion(connection, fnd::Value(), outcome.error);
        else completion(connection, outcome.result, std::nullopt);
    });
}

std::shared_ptr<FacebookShareDialog> FacebookShareDialog::showFromViewController(
    const std::shared_ptr<ui::UIViewController>& presenter, const FacebookShareLinkContent& content,
    FacebookSharingDelegate delegate) {
    auto& client = FacebookClient::shared();
    client.record("shareDialog " + (content.contentURL ? content.contentURL->absoluteString() : std::string("(no URL)")));
    client.lastPresenter_ = presenter;
    using Kind = FacebookShareOutcome::Kind;
    FacebookShareOutcome outcome = client.nextShare;
    // A pending share posts no task, so the delegate hears nothing. Other kinds lead to at most
    // one delegate call, made after the dialog has been returned.
    if (outcome.kind != Kind::Pending) {
        later([outcome = std::move(outcome), delegate = std::move(delegate)] {
            switch (outcome.kind) {
                case Kind::Completed: if (delegate.didCompleteWithResults) delegate.didCompleteWithResults(outcome.results); break;
                case Kind::Failed: if (delegate.didFailWithError) delegate.didFailWithError(outcome.error); break;
                case Kind::Cancelled: if (delegate.didCancel) delegate.didCancel(); break;
                case Kind::Pending: break;
            }
        });
    }
    return std::make_shared<FacebookShareDialog>();
}

}  // namespace kits
