#pragma once
// The anchors the ordinary trust evaluation accepts: the system's certificate authorities
// and any anchor added (tests add their own certificate authority). Thread-safe.

#include <vector>

#include "security/SecCertificate.h"

typedef struct x509_store_st X509_STORE;

namespace sec {

class TrustStore {
public:
    static TrustStore& shared();
    std::vector<SecCertificateRef> anchors() const;
    bool usesSystemAnchors() const;
    // The anchors as an OpenSSL store, built once per change of the anchors (the system's
    // take a while to read); the caller owns one reference (X509_STORE_free).
    X509_STORE* copyStore() const;

    // ---- test controls ----
    void addAnchorCertificate(SecCertificateRef anchor);
    void setUsesSystemAnchors(bool uses);
    // No added anchors, system anchors on.
    void reset();

private:
    TrustStore() = default;
};

}  // namespace sec
