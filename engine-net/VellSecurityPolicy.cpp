/*
 * Accepts or refuses a server's certificate chain by comparing the SHA-1 text of each certificate
 * with one pinned text. shouldTrust starts at index 0, the leaf, and on a match checks the
 * signatures below it; when no match qualifies, it logs the last digest it saw and refuses. The
 * comparison is of plain text, so the pin must have exactly the form that sha1 produces.
 */
#include "VellSecurityPolicy.h"

#include <openssl/sha.h>

#include <cstdio>

#include "foundation/Log.h"

#ifndef LH_VELL_PIN_SHA1
#error "LH_VELL_PIN_SHA1 (the pinned certificate's digest text) must be set by the build"
#endif

namespace {
constexpr const char* kPinnedSHA1 = LH_VELL_PIN_SHA1;
constexpr const char* kLogCheckFail = "Vell certification check fail [%ld] %s";
constexpr const char* kLogNotOnPath = "Vell certification [%ld] is not signed up to the leaf";
constexpr const char* kNone = "(null)";

std::string format(const char* fmt, long n, const std::string& text) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, n, text.c_str());
    return buf;
}
}  // namespace

std::string VellSecurityPolicy::sha1(const std::vector<uint8_t>& data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    std::string out;
    // Each of the 20 bytes adds three characters, 60 in all; the last blank is cut off, which
    // leaves 59.
    out.reserve(60);
    char pair[4];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x ", b);
        out += pair;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string VellSecurityPolicy::certifiacationSHA1() const { return kPinnedSHA1; }

bool VellSecurityPolicy::shouldTrust(const sec::SecTrustRef& trust) const {
    long n = sec::SecTrustGetCertificateCount(trust);
    const std::string pin = certifiacationSHA1();
    std::string last;
    bool any = false;
    for (long i = 0; i < n; ++i) {
        sec::SecCertificateRef cert = sec::SecTrustGetCertificateAtIndex(trust, i);
        last = sha1(sec::SecCertificateCopyData(cert));
        any = true;
        if (last != pin) continue;
        // The pinned certificate counts only as the leaf, or above it with each certificate
        // from the leaf up to it signed by the next: a chain that merely carries the (public)
        // pinned certificate does not pass.
        bool signedPath = true;
        // A match at index 2 needs 0 signed by 1 and 1 signed by 2; a match at index 0 needs no
        // test.
        for (long j = 0; j < i && signedPath; ++j) {
            signedPath = sec::SecTrustGetCertificateAtIndex(trust, j)->isSignedBy(*sec::SecTrustGetCertificateAtIndex(trust, j + 1));
        }
        if (signedPath) return true;
        fnd::NSLog(format(kLogNotOnPath, i, ""));
    }
    fnd::NSLog(format(kLogCheckFail, n, any ? last : std::string(kNone)));
    return false;
}
