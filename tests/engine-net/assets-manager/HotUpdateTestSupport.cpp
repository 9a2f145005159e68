/*
 * Lets a test wait for work on other threads while the run loop's manual clock stands still, and
 * builds manifest text from plain values. The waiting thread runs the main loop itself, and a
 * second thread measures wall time and stops the loop when the limit passes.
 */
#include "HotUpdateTestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/RunLoop.h"

namespace amtest {

bool runMainUntil(const std::function<bool()>& done, double seconds) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate form returns false only if time ran out with `finished` still unset, so a
        // normal end never stops the loop.
        if (!cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return finished; }))
            fnd::RunLoop::main().stop();
    });
    bool ok = fnd::RunLoop::main().runUntil(done, 1e9);
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the watchdog's
        // check and its sleep.
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    // The watchdog refers to locals of this function, so it must end before they do.
    watchdog.join();
    return ok;
}

std::string manifestJSON(const std::string& version, const std::string& packageUrl, const std::string& manifestUrl,
                         const std::string& versionUrl, const std::vector<AssetEntry>& assets) {
    nlohmann::json root = nlohmann::json::object();
    if (!version.empty()) root["version"] = version;
    if (!packageUrl.empty()) root["packageUrl"] = packageUrl;
    if (!manifestUrl.empty()) root["remoteManifestUrl"] = manifestUrl;
    if (!versionUrl.empty()) root["remoteVersionUrl"] = versionUrl;
    nlohmann::json list = nlohmann::json::object();
    for (const auto& a : assets) {
        nlohmann::json entry = {{"md5", a.md5}, {"size", a.size}};
        if (!a.path.empty()) entry["path"] = a.path;
        // A repeated key replaces the earlier entry. The size is a double, so 1 is written as 1.0.
        list[a.key] = entry;
    }
    root["assets"] = list;
    root["searchPaths"] = nlohmann::json::array();
    return root.dump();
}

}  // namespace amtest
