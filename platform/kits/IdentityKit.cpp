#include "kits/IdentityKit.h"

#include "foundation/TestReset.h"

namespace kits {

IdentityKit& IdentityKit::shared() {
    static IdentityKit kit;
    return kit;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "IdentityKit", [] {
    IdentityKit::shared().reset();
});

std::string IdentityKit::getMetaInfo() {
    auto& kit = shared();
    std::lock_guard lock(kit.m_);
    kit.record("getMetaInfo");
    return kit.metaInfo_;
}

IdentityRequest IdentityKit::makeRequest(const std::string& clientCfg, const fnd::Dictionary& bizConfig,
                                         std::shared_ptr<ui::UIViewController> currentViewController) {
    auto& kit = shared();
    std::lock_guard lock(kit.m_);
    kit.record("request " + clientCfg);
    // The request holds the controller weakly, so a waiting verification does not keep it alive.
    return IdentityRequest{clientCfg, bizConfig, currentViewController};
}

void IdentityKit::start(IdentityRequest request, Callback complete, Callback interrupt) {
    std::lock_guard lock(m_);
    record("start " + request.clientCfg);
    running_.push_back({std::move(request), std::move(complete), std::move(interrupt)});
}

void IdentityKit::setMetaInfo(const std::string& text) {
    std::lock_guard lock(m_);
    metaInfo_ = text;
}

std::vector<IdentityRequest> IdentityKit::running() const {
    std::lock_guard lock(m_);
    std::vector<IdentityRequest> out;
    for (const auto& v : running_) out.push_back(v.request);
    return out;
}

bool IdentityKit::finish(bool completed, const IdentityResponse& response) {
    Verification v;
    {
        std::lock_guard lock(m_);
        if (running_.empty()) return false;
        // Moved out and erased under the lock, so two threads calling finish cannot end the same
        // verification.
        v = std::move(running_.front());
        running_.erase(running_.begin());
        record(std::string(completed ? "complete " : "interrupt ") + response.retCode);
    }
    auto& callback = completed ? v.complete : v.interrupt;
    // Called after the lock is released, since a callback that calls start again would otherwise
    // block on the mutex.
    if (callback) callback(response);
    return true;
}

void IdentityKit::reset() {
    std::lock_guard lock(m_);
    RecordingClient::reset();
    metaInfo_.clear();
    // Drops running verifications without calling their callbacks.
    running_.clear();
}

}  // namespace kits
