#include "security/TrustStore.h"

#include <mutex>

namespace sec {
namespace {
std::mutex g_m;
std::vector<SecCertificateRef> g_anchors;
bool g_system = true;
}  // namespace

TrustStore& TrustStore::shared() {
    static TrustStore* store = new TrustStore();
    return *store;
}

std::vector<SecCertificateRef> TrustStore::anchors() const {
    std::lock_guard<std::mutex> lock(g_m);
    return g_anchors;
}

bool TrustStore::usesSystemAnchors() const {
    std::lock_guard<std::mutex> lock(g_m);
    return g_system;
}

void TrustStore::addAnchorCertificate(SecCertificateRef anchor) {
    if (!anchor) return;
    std::lock_guard<std::mutex> lock(g_m);
    g_anchors.push_back(std::move(anchor));
}

void TrustStore::setUsesSystemAnchors(bool uses) {
    std::lock_guard<std::mutex> lock(g_m);
    g_system = uses;
}

void TrustStore::reset() {
    std::lock_guard<std::mutex> lock(g_m);
    g_anchors.clear();
    g_system = true;
}

}  // namespace sec
