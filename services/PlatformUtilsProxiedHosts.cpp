// PlatformUtils: the proxied host list. The scripts set the list on the main thread; the
// engine's HTTP workers test hosts against it on their own threads. The list is replaced
// whole (the reference is swapped under a lock held only for the swap or the copy), and a
// test holds the list it read until it answers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Log.h"
#include "foundation/TestReset.h"
#include "services/PlatformUtils.h"

OBJC_CLASS_METHOD(PlatformUtils, "setFrontDomains:", &PlatformUtils::setFrontDomains);
OBJC_CLASS_METHOD(PlatformUtils, "checkVellDomains:", &PlatformUtils::checkVellDomains);

namespace {
constexpr const char* kUseVellKey = "useVell";
constexpr const char* kLogParseError = "Error parsing JSON: ";
constexpr const char* kLogNotHostList = "setFrontDomains: not an array of host names: ";
constexpr const char* kLogUseVell = "useVell: ";

using HostList = std::vector<std::string>;

std::mutex g_listMutex;
std::shared_ptr<const HostList>& hostListSlot() {
    static auto* list = new std::shared_ptr<const HostList>();
    return *list;
}
std::shared_ptr<const HostList> currentHostList() {
    std::lock_guard<std::mutex> lock(g_listMutex);
    return hostListSlot();
}
void replaceHostList(std::shared_ptr<const HostList> list) {
    std::lock_guard<std::mutex> lock(g_listMutex);
    hostListSlot().swap(list);
    // The old list is released here or by the last test still holding it.
}
const bool g_hostListReset = fnd::addTestReset(fnd::TestResetLayer::App, "PlatformUtilsProxiedHosts", [] {
    replaceHostList(nullptr);
});
}  // namespace

void PlatformUtils::setFrontDomains(const std::string& json) {
    if (json.empty()) return;
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        fnd::NSLog(kLogParseError + std::string(e.what()));
        return;
    }
    if (!parsed.is_array()) {
        fnd::NSLog(kLogNotHostList + json);
        return;
    }
    auto list = std::make_shared<HostList>();
    for (const auto& element : parsed) {
        if (!element.is_string()) {
            fnd::NSLog(kLogNotHostList + json);
            return;
        }
        list->push_back(element.get<std::string>());
    }
    replaceHostList(std::move(list));
}

bool PlatformUtils::checkVellDomains(const std::string& host) {
    fnd::Value useVell = getInfoValue(kUseVellKey);
    if (!useVell.isString() || *useVell.string() != "1") return false;
    std::shared_ptr<const HostList> list = currentHostList();
    if (!list || host.empty()) return false;
    for (const auto& name : *list) {
        if (name == host) {
            fnd::NSLog(kLogUseVell + host);
            return true;
        }
    }
    return false;
}
