#include "kits/DeviceRiskClient.h"

#include "foundation/TestReset.h"

namespace kits {

DeviceRiskClient& DeviceRiskClient::shared() {
    static DeviceRiskClient c;
    return c;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "DeviceRiskClient", [] {
    DeviceRiskClient::shared().reset();
});

std::optional<DeviceRiskReceipt> DeviceRiskClient::fetchReceipt(const std::string& appId, const std::vector<uint8_t>& data) {
    DeviceRiskClient& c = shared();
    std::optional<DeviceRiskReceipt> receipt;
    {
        std::lock_guard<std::mutex> lock(c.m_);
        // Kept and recorded even for an unknown app id: 16 bytes for "a" give "receipt a 16" and
        // no receipt.
        c.lastData_ = data;
        auto it = c.tokens_.find(appId);
        if (it != c.tokens_.end()) receipt = DeviceRiskReceipt{it->second};
        c.record("receipt " + appId + " " + std::to_string(data.size()));
    }
    return receipt;
}

void DeviceRiskClient::answer(const std::string& appId, const std::string& token) {
    std::lock_guard<std::mutex> lock(m_);
    tokens_[appId] = token;
}

std::vector<uint8_t> DeviceRiskClient::lastData() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastData_;
}

void DeviceRiskClient::reset() {
    // Held across the base reset too, so no request records its call halfway through.
    std::lock_guard<std::mutex> lock(m_);
    RecordingClient::reset();
    tokens_.clear();
    lastData_.clear();
}

}  // namespace kits
