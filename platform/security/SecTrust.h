#pragma once
// A server trust: the certificate chain a server presented in a TLS handshake (leaf first,
// in the order sent) and the host name it was asked for, with the ordinary trust evaluation
// (a chain up to an anchor of the trust store, within its validity dates, for the host name).
// Immutable once made; safe to share between threads.

#include <memory>
#include <string>
#include <vector>

#include "security/SecCertificate.h"

namespace sec {

class SecTrust {
public:
    SecTrust(std::vector<SecCertificateRef> chain, std::string host) : chain_(std::move(chain)), host_(std::move(host)) {}
    const std::vector<SecCertificateRef>& certificates() const { return chain_; }
    const std::string& host() const { return host_; }

    // The ordinary evaluation against TrustStore::shared(). On failure the reason is put in
    // error (when given).
    bool evaluate(std::string* error = nullptr) const;

private:
    std::vector<SecCertificateRef> chain_;
    std::string host_;
};

using SecTrustRef = std::shared_ptr<const SecTrust>;

inline long SecTrustGetCertificateCount(const SecTrustRef& t) { return t ? static_cast<long>(t->certificates().size()) : 0; }
inline SecCertificateRef SecTrustGetCertificateAtIndex(const SecTrustRef& t, long i) {
    return (t && i >= 0 && i < SecTrustGetCertificateCount(t)) ? t->certificates()[static_cast<size_t>(i)] : nullptr;
}
inline bool SecTrustEvaluateWithError(const SecTrustRef& t, std::string* error) { return t && t->evaluate(error); }

}  // namespace sec
