#pragma once
// VellSecurityPolicy: the certificate pin of the session routed through the protection kit's
// proxy. A server passes when its chain holds the pinned certificate (by its SHA-1 digest) as
// the leaf, or further up with every certificate from the leaf to it signed by the next one.
// The pinned digest is a build setting; a subclass may answer certifiacationSHA1 with another.
// Stateless; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "security/SecTrust.h"

class VellSecurityPolicy {
public:
    virtual ~VellSecurityPolicy() = default;

    // The digest text of the data: 20 lower-case hexadecimal pairs separated by single blanks.
    static std::string sha1(const std::vector<uint8_t>& data);
    // The pinned digest, in the same form.
    virtual std::string certifiacationSHA1() const;
    // Does the server's chain hold the pinned certificate (see above)?
    bool shouldTrust(const sec::SecTrustRef& trust) const;
};
