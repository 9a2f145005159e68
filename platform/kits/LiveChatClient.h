#pragma once
// Stand-in of the customer-chat client, a framework loaded at launch. Its settings (licence
// and group identifiers, the delegate) and whether its chat window is on screen are
// process-wide, held by the shared client. Calls are recorded ("kit.livechat: <call>"); the
// events the client tells its delegate about (a message, the window closed by the player, a
// failed load, a link to handle) are test controls. Main thread only.

#include <functional>
#include <string>

#include "foundation/URL.h"
#include "kits/OutsideKits.h"

namespace kits {

struct LiveChatMessage {
    std::string text;
};

// What the client tells its delegate; a member left empty is not told.
struct LiveChatDelegate {
    std::function<void(const LiveChatMessage&)> receivedMessage;
    std::function<void()> chatPresented;
    std::function<void()> chatDismissed;
    std::function<void(const std::string& localizedDescription)> chatLoadingFailed;
    std::function<void(const fnd::URL&)> handleURL;
};

class LiveChatClient : public RecordingClient {
public:
    static LiveChatClient& shared();
    LiveChatClient() : RecordingClient("livechat") {}

    void setLicenseId(const std::string& licenseId);
    void setGroupId(const std::string& groupId);
    const std::string& licenseId() const { return licenseId_; }
    const std::string& groupId() const { return groupId_; }
    void setDelegate(LiveChatDelegate delegate);
    bool hasDelegate() const { return hasDelegate_; }
    // Shows the chat window (the delegate hears chatPresented when it was not shown), then
    // runs the completion, if any.
    void presentChat(bool animated, std::function<void()> completion = nullptr);
    bool isChatPresented() const { return presented_; }
    void clearSession();

    // ---- test controls: the client's own events ----
    void deliverMessage(const std::string& text);
    void dismissChatByPlayer();  // the player closes the chat window
    void failLoading(const std::string& localizedDescription);
    void deliverLink(const fnd::URL& url);
    void reset() override;

private:
    std::string licenseId_, groupId_;
    LiveChatDelegate delegate_;
    bool hasDelegate_ = false;
    bool presented_ = false;
};

}  // namespace kits
