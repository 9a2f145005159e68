/*
 * Keeps the trust anchors in state shared by the whole process, behind one mutex, and turns them
 * into an OpenSSL store when one is first asked for. A change of the anchors drops the built
 * store, and the next copyStore builds another from the settings of that moment. A store handed
 * out earlier keeps the anchors it was built with.
 */
#include "security/TrustStore.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "foundation/TestReset.h"

namespace sec {
namespace {
std::mutex g_m;
std::vector<SecCertificateRef> g_anchors;
bool g_system = true;
X509_STORE* g_store = nullptr;  // built from the above on demand; dropped on every change

// The caller holds g_m. This gives up only the cache's own reference, so a store handed out
// earlier lives until its holder frees it.
void dropStoreLocked() {
    if (g_store) X509_STORE_free(g_store);
    g_store = nullptr;
}
}  // namespace

X509_STORE* TrustStore::copyStore() const {
    std::lock_guard<std::mutex> lock(g_m);
    if (!g_store) {
        g_store = X509_STORE_new();
        if (g_system) X509_STORE_set_default_paths(g_store);
        for (const auto& a : g_anchors) {
            const unsigned char* p = a->data().data();
            // d2i_X509 moves the pointer it is given, hence the separate p. An anchor whose bytes
            // do not parse is left out.
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(a->data().size()));
            if (x) {
                // The store takes a reference of its own, so the one from parsing is released
                // next.
                X509_STORE_add_cert(g_store, x);
                X509_free(x);
            }
        }
    }
    // Taken while the lock is held; otherwise a change on another thread could free the store
    // before the caller had its reference.
    X509_STORE_up_ref(g_store);
    return g_store;
}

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
    dropStoreLocked();
}

void TrustStore::setUsesSystemAnchors(bool uses) {
    std::lock_guard<std::mutex> lock(g_m);
    g_system = uses;
    dropStoreLocked();
}

void TrustStore::reset() {
    std::lock_guard<std::mutex> lock(g_m);
    g_anchors.clear();
    g_system = true;
    dropStoreLocked();
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "TrustStore", [] {
    TrustStore::shared().reset();
});

}  // namespace sec
