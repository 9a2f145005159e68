#pragma once
// A certificate, kept as its DER encoding, with the few questions the app's trust code asks
// of it. Immutable once made; safe to share between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sec {

class SecCertificate {
public:
    // Null when the bytes are not a DER certificate.
    static std::shared_ptr<const SecCertificate> createWithData(const std::vector<uint8_t>& der);
    // Null when the text holds no PEM certificate (the first one is taken).
    static std::shared_ptr<const SecCertificate> createWithPEM(const std::string& pem);

    const std::vector<uint8_t>& data() const { return der_; }
    // The subject's distinguished name in one line ("CN=..., O=...").
    std::string subjectSummary() const;
    // Is this certificate issued and signed by the issuer (its name and its key)?
    bool isSignedBy(const SecCertificate& issuer) const;

private:
    explicit SecCertificate(std::vector<uint8_t> der) : der_(std::move(der)) {}
    std::vector<uint8_t> der_;
};

using SecCertificateRef = std::shared_ptr<const SecCertificate>;

inline std::vector<uint8_t> SecCertificateCopyData(const SecCertificateRef& c) { return c ? c->data() : std::vector<uint8_t>{}; }

}  // namespace sec
