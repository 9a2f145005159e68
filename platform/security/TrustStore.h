#pragma once
// The anchors the ordinary trust evaluation accepts: the system's certificate authorities
// and any anchor added (tests add their own certificate authority). Thread-safe.

#include <vector>

#include "security/SecCertificate.h"

namespace sec {

class TrustStore {
public:
    static TrustStore& shared();
    std::vector<SecCertificateRef> anchors() const;
    bool usesSystemAnchors() const;

    // ---- test controls ----
    void addAnchorCertificate(SecCertificateRef anchor);
    void setUsesSystemAnchors(bool uses);
    // No added anchors, system anchors on.
    void reset();

private:
    TrustStore() = default;
};

}  // namespace sec
