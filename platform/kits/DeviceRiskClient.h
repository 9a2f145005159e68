#pragma once
// Stand-in of the captcha kit's device-risk client: a receipt, holding a token, for an app
// id and the caller's data. Which app ids get a receipt, and their tokens, are test controls;
// every request is recorded ("kit.devicerisk: receipt <app id> <byte count>"). Any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kits/OutsideKits.h"

namespace kits {

struct DeviceRiskReceipt {
    std::string token;
};

class DeviceRiskClient : public RecordingClient {
public:
    static DeviceRiskClient& shared();
    DeviceRiskClient() : RecordingClient("devicerisk") {}

    // A receipt for the app id and data, or none when the client has none for that app id.
    static std::optional<DeviceRiskReceipt> fetchReceipt(const std::string& appId, const std::vector<uint8_t>& data);

    // ---- test controls ----
    // App ids that get a receipt, with the token each receipt holds.
    void answer(const std::string& appId, const std::string& token);
    // The data bytes of the last request.
    std::vector<uint8_t> lastData() const;
    void reset() override;

private:
    mutable std::mutex m_;
    std::map<std::string, std::string> tokens_;
    std::vector<uint8_t> lastData_;
};

}  // namespace kits
