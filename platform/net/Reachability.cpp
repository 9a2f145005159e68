/*
 * Keeps one mutex-guarded record of the simulated device network and the list of started watches,
 * which the Reachability methods read and change. The two setters for status and readability go
 * through changeNetwork, which compares the state before and after and posts a report to the run
 * loop of each started watch. Starting a watch records the calling thread's loop; stopping removes
 * the entry, and a report already queued checks for that before it notifies.
 */
#include "net/Reachability.h"

#include <mutex>
#include <utility>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/TestReset.h"
#include "foundation/Value.h"

namespace net {
namespace {
struct StartedWatch {
    const Reachability* watch;  // identity only; the weak reference says whether it lives
    std::weak_ptr<Reachability> alive;
    fnd::RunLoop* loop;
};

struct DeviceNetwork {
    std::mutex m;
    NetworkStatus status = NotReachable;
    bool readable = true;
    bool refuses = false;
    std::vector<StartedWatch> started;
};

DeviceNetwork& device() {
    // Never destroyed, so a watch that is used late in process exit still finds its mutex.
    static auto* d = new DeviceNetwork();
    return *d;
}

void forgetLocked(DeviceNetwork& d, const Reachability* watch) {
    // The caller holds the mutex. Entries of watches that have died go too, since neither they nor
    // their owners need call stopNotifier.
    std::erase_if(d.started, [watch](const StartedWatch& s) { return s.watch == watch || s.alive.expired(); });
}

// Applies a change to the device's network; when the flags changed, every started watch
// posts one report from its run loop (unless it was stopped before the loop got to it).
template <typename Change>
void changeNetwork(Change change) {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    // Both raw values count: setting NotReachable again posts nothing, while going from Wi-Fi to
    // mobile while unreadable does post, though currentReachabilityStatus gives NotReachable both
    // times.
    auto before = std::make_pair(d.readable, d.status);
    change(d);
    if (before == std::make_pair(d.readable, d.status)) return;
    for (const auto& s : d.started) {
        // The task holds only a weak reference, so a queued report does not keep its watch alive.
        s.loop->post([weak = s.alive] {
            auto watch = weak.lock();
            if (!watch || !watch->isNotifierStarted()) return;
            fnd::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification,
                                                          fnd::Value(watch->hostName()));
        });
    }
}
}  // namespace

std::shared_ptr<Reachability> Reachability::reachabilityWithHostName(const std::string& hostName) {
    {
        std::lock_guard<std::mutex> lock(device().m);
        if (device().refuses || hostName.empty()) return nullptr;
    }
    return std::make_shared<Reachability>(hostName);
}

bool Reachability::startNotifier() {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    // Removing the old entry first means a second start leaves one entry, now on the current loop,
    // and not two reports per change.
    forgetLocked(d, this);
    d.started.push_back(StartedWatch{this, weak_from_this(), &fnd::RunLoop::current()});
    return true;
}

void Reachability::stopNotifier() {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    forgetLocked(d, this);
}

bool Reachability::isNotifierStarted() const {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    for (const auto& s : d.started) {
        if (s.watch == this && !s.alive.expired()) return true;
    }
    return false;
}

NetworkStatus Reachability::currentReachabilityStatus() const {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    return d.readable ? d.status : NotReachable;
}

void Reachability::setNetworkStatus(NetworkStatus status) {
    changeNetwork([status](DeviceNetwork& d) { d.status = status; });
}

void Reachability::setFlagsReadable(bool readable) {
    changeNetwork([readable](DeviceNetwork& d) { d.readable = readable; });
}

void Reachability::setRefusesHostNames(bool refuses) {
    std::lock_guard<std::mutex> lock(device().m);
    device().refuses = refuses;
}

void Reachability::resetNetwork() {
    DeviceNetwork& d = device();
    std::lock_guard<std::mutex> lock(d.m);
    // Written directly and not through changeNetwork, so a reset posts no reports.
    d.status = NotReachable;
    d.readable = true;
    d.refuses = false;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "Reachability", [] {
    Reachability::resetNetwork();
});

}  // namespace net
