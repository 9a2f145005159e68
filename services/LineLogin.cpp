#include "services/LineLogin.h"

#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "kits/OutsideKits.h"

namespace {
constexpr const char* kChannelIDKey = "LineChannelID";
std::mutex g_m;
std::shared_ptr<LineLogin> g_shared;
}  // namespace

std::shared_ptr<LineLogin> LineLogin::getSharedInstance() {
    std::lock_guard<std::mutex> lock(g_m);
    if (!g_shared) g_shared = std::make_shared<LineLogin>();
    return g_shared;
}

void LineLogin::destroyLine() {
    std::lock_guard<std::mutex> lock(g_m);
    g_shared.reset();
}

void LineLogin::registerLine() {
    fnd::Value channel = fnd::Bundle::mainBundle().objectForInfoDictionaryKey(kChannelIDKey);
    if (!channel.isString()) {
        fnd::NSLog("LineLogin: no LineChannelID in Info.plist; LINE sign-in is not set up");
        return;
    }
    kits::LineClient::shared().setup(*channel.string(), "");
}

bool LineLogin::applicationOpenurlOpen(ui::UIApplication&, const std::string& url) {
    return kits::LineClient::shared().openURL(url, fnd::Value(fnd::Dictionary{}));
}
