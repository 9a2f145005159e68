#include "kits/CaptchaKits.h"

#include "foundation/DispatchQueue.h"
#include "foundation/TestReset.h"

namespace kits {

namespace {
std::string describe(const std::optional<fnd::Value>& servers) { return servers ? fnd::toJSON(*servers) : "(default)"; }
}  // namespace

CaptchaSession::CaptchaSession(CaptchaClient& client, std::string captchaId, CaptchaConfiguration configuration)
    : client_(client), serial_(++client.made_), captchaId_(std::move(captchaId)), configuration_(std::move(configuration)) {
    // Client reset restarts the serial numbers but leaves this count alone, because sessions still
    // held will each subtract one when destroyed.
    ++client_.live_;
}

CaptchaSession::~CaptchaSession() { --client_.live_; }

void CaptchaSession::verify() {
    client_.note("session " + std::to_string(serial_) + " verify " + captchaId_ + " lang=" + configuration_.language +
                 " apiServers=" + describe(configuration_.apiServers) + " staticServers=" + describe(configuration_.staticServers));
    // Lets a cancelled session be verified again; with the flag still set, its outcome would be
    // dropped.
    cancelled_ = false;
    const CaptchaOutcome& outcome = client_.nextVerify;
    // The weak reference means an open check ends when its owner releases the session.
    if (!outcome.status && !outcome.error) client_.showing_ = weak_from_this();
    deliverLater(outcome, true);
}

bool CaptchaClient::answerShowingCheck(const CaptchaOutcome& outcome) {
    auto session = showing_.lock();
    if (!session || session->cancelled_ || (!outcome.status && !outcome.error)) return false;
    // Cleared before queueing, so a second answer to the same check returns false.
    showing_.reset();
    session->deliverLater(outcome, true);
    return true;
}

void CaptchaSession::cancel() {
    client_.note("session " + std::to_string(serial_) + " cancel");
    cancelled_ = true;
    // Another session may be showing by now, and cancelling this one must not close that check.
    if (client_.showing_.lock().get() == this) client_.showing_.reset();
    // Passes false because cancelled_ is already set and would otherwise suppress the cancel's own
    // outcome.
    deliverLater(client_.onCancel, false);
}

// The client keeps a session alive while its view is showing, so a delivery holds the session.
void CaptchaSession::deliverLater(const CaptchaOutcome& outcome, bool unlessCancelled) {
    if (!outcome.status && !outcome.error) return;
    // The outcome is copied, so changing the client's nextVerify before the block runs does not
    // alter it.
    fnd::DispatchQueue::main()->async([self = shared_from_this(), outcome, unlessCancelled] {
        // Tested when the block runs, so a cancel made after queueing still stops the delivery.
        if (unlessCancelled && self->cancelled_) return;
        self->deliver(outcome);
    });
}

GeeTestClient& GeeTestClient::shared() {
    // Never destroyed: sessions may outlive static destruction order.
    static auto* client = new GeeTestClient;
    return *client;
}

const bool g_geeTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "GeeTestClient", [] {
    GeeTestClient::shared().reset();
});

std::shared_ptr<GeeTestSession> GeeTestSession::sessionWithCaptchaID(const std::string& captchaId,
                                                                     const CaptchaConfiguration& configuration) {
    // Shared ownership is required: verify and deliverLater obtain pointers to the session from
    // itself.
    return std::make_shared<GeeTestSession>(captchaId, configuration);
}

void GeeTestSession::deliver(const CaptchaOutcome& outcome) {
    auto d = delegate.lock();
    if (!d) return;
    // A status wins if both are set. The error can be read in the other branch because
    // deliverLater drops outcomes with neither.
    if (outcome.status) d->geetestSessionDidReceive(*this, *outcome.status, outcome.result);
    else d->geetestSessionDidReceiveError(*this, *outcome.error);
}

BotionClient& BotionClient::shared() {
    // Never destroyed: sessions may outlive static destruction order.
    static auto* client = new BotionClient;
    return *client;
}

const bool g_botionTestReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "BotionClient", [] {
    BotionClient::shared().reset();
});

std::shared_ptr<BotionSession> BotionSession::sessionWithCaptchaID(const std::string& captchaId,
                                                                   const CaptchaConfiguration& configuration) {
    return std::make_shared<BotionSession>(captchaId, configuration);
}

void BotionSession::deliver(const CaptchaOutcome& outcome) {
    auto d = delegate.lock();
    if (!d) return;
    // An outcome from userClosed has no status, so it reaches the error method.
    if (outcome.status) d->botionSessionDidReceive(*this, *outcome.status, outcome.result);
    else d->botionSessionDidReceiveError(*this, *outcome.error);
}

}  // namespace kits
