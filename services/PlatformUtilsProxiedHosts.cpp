// The proxied host list: the hosts whose engine HTTP requests go through the protection
// kit's proxy. The scripts replace the list whole on the main thread; the engine's HTTP
// workers read it concurrently, each holding the list it read until it has answered.

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "setFrontDomains:", &PlatformUtils::setFrontDomains);
OBJC_CLASS_METHOD(PlatformUtils, "checkVellDomains:", &PlatformUtils::checkVellDomains);

namespace {
using HostList = std::vector<std::string>;
std::mutex g_listMutex;  // guards only the swap and the read of the reference
std::shared_ptr<const HostList> g_list;

std::shared_ptr<const HostList> currentList() {
    std::lock_guard<std::mutex> lock(g_listMutex);
    return g_list;
}
}  // namespace

void PlatformUtils::setFrontDomains(const std::string& json) {
    if (json.empty()) return;
    auto parsed = fnd::parseJSON(json);
    if (!parsed) {
        fnd::NSLog("Error parsing JSON: the text is not valid JSON (" + json.substr(0, 80) + ")");
        return;
    }
    if (!parsed->isArray()) {
        fnd::NSLog("Error parsing JSON: the host list is not an array; the earlier list stays");
        return;
    }
    auto list = std::make_shared<HostList>();
    for (const fnd::Value& host : *parsed->array()) {
        if (!host.isString()) {
            fnd::NSLog("Error parsing JSON: the host list holds an entry that is not a text; the earlier list stays");
            return;
        }
        list->push_back(*host.string());
    }
    std::lock_guard<std::mutex> lock(g_listMutex);
    g_list = std::move(list);
}

bool PlatformUtils::checkVellDomains(const std::string& host) {
    fnd::Value useVell = getInfoValue("useVell");
    if (!useVell.isString() || *useVell.string() != "1") return false;
    std::shared_ptr<const HostList> list = currentList();
    if (!list || host.empty()) return false;
    for (const auto& entry : *list) {
        if (entry == host) {
            fnd::NSLog("useVell: " + host);
            return true;
        }
    }
    return false;
}
