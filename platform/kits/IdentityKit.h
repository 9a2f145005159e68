#pragma once
// Stand-in of the identity verification kit: the device's meta information for the app's
// server, and verifications started from a client configuration text and a business
// configuration. A verification runs until the test ends it, as completed or interrupted,
// with the response it chooses; the kit then calls the matching callback on the thread that
// ended it. Every call is recorded ("kit.identity: <call>"). Any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "kits/OutsideKits.h"

namespace ui { class UIViewController; }

namespace kits {

// The business configuration keys the kit reads.
inline constexpr const char* kIdentityPublicKey = "public_key";
inline constexpr const char* kIdentityLocale = "hummerLocale";
inline constexpr const char* kIdentityCurrentViewController = "currentvc";
inline constexpr const char* kIdentityChameleonConfig = "chameleonConfig";

struct IdentityResponse {
    std::string retCode;
    std::optional<fnd::Value> extInfo;  // the extra information; absent when the kit has none
};

struct IdentityRequest {
    std::string clientCfg;  // passed on as the app got it
    fnd::Dictionary bizConfig;
    // The "currentvc" entry: the controller the kit presents its screens from.
    std::weak_ptr<ui::UIViewController> currentViewController;
};

class IdentityKit : public RecordingClient {
public:
    using Callback = std::function<void(const IdentityResponse&)>;
    static IdentityKit& shared();
    IdentityKit() : RecordingClient("identity") {}

    static std::string getMetaInfo();
    static IdentityRequest makeRequest(const std::string& clientCfg, const fnd::Dictionary& bizConfig,
                                       std::shared_ptr<ui::UIViewController> currentViewController);
    void start(IdentityRequest request, Callback complete, Callback interrupt);

    // ---- test controls ----
    void setMetaInfo(const std::string& text);
    // The requests of the verifications running now, oldest first.
    std::vector<IdentityRequest> running() const;
    // Ends the oldest running verification with the response: its complete callback when
    // completed is true, else its interrupt callback, on the calling thread. False when none runs.
    bool finish(bool completed, const IdentityResponse& response);
    void reset() override;

private:
    struct Verification {
        IdentityRequest request;
        Callback complete, interrupt;
    };
    mutable std::mutex m_;
    std::string metaInfo_;
    std::vector<Verification> running_;
};

}  // namespace kits
