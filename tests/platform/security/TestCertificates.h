#pragma once
// Certificates made by the tests: a certificate authority, certificates it issues (for
// loopback addresses or names, current, expired, or themselves authorities) and self-signed
// ones, as PEM texts for the servers and as certificate objects for the trust code.

#include <memory>
#include <string>
#include <vector>

#include "security/SecCertificate.h"

namespace lhtest {

struct TestIdentity {
    std::string certPEM;
    std::string keyPEM;
    std::string chainPEM;  // this certificate followed by its issuers (not the root)
    sec::SecCertificateRef certificate;
    std::shared_ptr<void> key;  // EVP_PKEY
};

struct CertificateOptions {
    std::vector<std::string> hosts;  // addresses ("127.0.0.2") and names for the alternative names
    bool isCA = false;
    long notBeforeDays = -1;
    long notAfterDays = 30;
};

TestIdentity makeCertificateAuthority(const std::string& commonName);
// Issued and signed by the issuer; chainPEM carries the issuer's chain when it is not a root.
TestIdentity issueCertificate(const TestIdentity& issuer, const std::string& commonName, const CertificateOptions& options,
                              bool issuerIsRoot = true);
TestIdentity makeSelfSigned(const std::string& commonName, const CertificateOptions& options);

}  // namespace lhtest
