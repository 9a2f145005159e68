#pragma once
// LINE sign-in behind a few plain operations: the client's set-up at launch, the hand-over
// of LINE's return links, and a login that ends in a status and an ID token. One shared
// instance, made on first request and dropped by destroyLine. Main thread; a login's
// completion may run on whatever thread the LINE client answers on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Runtime.h"
#include "foundation/UserActivity.h"

namespace ui {
class UIApplication;
class UIViewController;
}  // namespace ui

// How a login ended: 2 signed in, 1 failed; 0 is never reported.
enum class LoginResultStatus : int64_t { None = 0, Failure = 1, Success = 2 };

class LineLogin : public objc::Object {
public:
    static std::shared_ptr<LineLogin> getSharedInstance();
    static void destroyLine();
    // Sets the LINE client up with the Info.plist channel identifier "LineChannelID".
    static void registerLine();
    // Hands a return link to the LINE client (with empty options) and gives its answer.
    static bool applicationOpenurlOpen(ui::UIApplication& app, const std::string& url);
    // Hands the activity's web-page URL (none when it has none) to the LINE client, with
    // empty options, and gives its answer; the restoration handler is never called.
    using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<objc::Object>>&)>;
    static bool applicationContinueUserActivityRestorationHandler(ui::UIApplication& app, const fnd::NSUserActivity& activity,
                                                                  RestorationHandler restorationHandler);

    // The status, the ID token (empty on failure or when the login gave none), a second
    // text and an error, both always empty.
    using LoginCompletion = std::function<void(LoginResultStatus status, const std::string& token,
                                               const std::string& other, const std::string& error)>;
    // Logs in with the OpenID, profile and e-mail permissions, shown over the controller.
    void loginLineFromControllerCompleteWithError(const std::shared_ptr<ui::UIViewController>& controller,
                                                  LoginCompletion completion);
};
