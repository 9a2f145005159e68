#include "kits/LiveChatClient.h"

#include "foundation/TestReset.h"

namespace kits {

LiveChatClient& LiveChatClient::shared() {
    static LiveChatClient c;
    return c;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "LiveChatClient", [] {
    LiveChatClient::shared().reset();
});

void LiveChatClient::setLicenseId(const std::string& licenseId) {
    licenseId_ = licenseId;
    record("setLicenseId " + licenseId);
}

void LiveChatClient::setGroupId(const std::string& groupId) {
    groupId_ = groupId;
    record("setGroupId " + groupId);
}

void LiveChatClient::setDelegate(LiveChatDelegate delegate) {
    delegate_ = std::move(delegate);
    hasDelegate_ = true;
    record("setDelegate");
}

void LiveChatClient::presentChat(bool animated, std::function<void()> completion) {
    record(animated ? "presentChat animated" : "presentChat");
    bool wasShown = presented_;
    // Set before the delegate is called, so a callback that checks isChatPresented or presents
    // again finds the window shown and causes no second chatPresented.
    presented_ = true;
    if (!wasShown && delegate_.chatPresented) delegate_.chatPresented();
    if (completion) completion();
}

void LiveChatClient::clearSession() { record("clearSession"); }

void LiveChatClient::deliverMessage(const std::string& text) {
    if (delegate_.receivedMessage) delegate_.receivedMessage(LiveChatMessage{text});
}

void LiveChatClient::dismissChatByPlayer() {
    if (!presented_) return;
    presented_ = false;
    if (delegate_.chatDismissed) delegate_.chatDismissed();
}

void LiveChatClient::failLoading(const std::string& localizedDescription) {
    if (delegate_.chatLoadingFailed) delegate_.chatLoadingFailed(localizedDescription);
}

void LiveChatClient::deliverLink(const fnd::URL& url) {
    if (delegate_.handleURL) delegate_.handleURL(url);
}

void LiveChatClient::reset() {
    RecordingClient::reset();
    licenseId_.clear();
    groupId_.clear();
    // The delegate is dropped without hearing chatDismissed, even when the window was still shown.
    delegate_ = LiveChatDelegate{};
    hasDelegate_ = false;
    presented_ = false;
}

}  // namespace kits
