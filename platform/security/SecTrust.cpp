/*
 * Runs OpenSSL's chain verification for a TLS server over the presented certificates. The first
 * certificate is the one verified, the rest are offered as possible links, and the anchors come
 * from TrustStore as a counted reference. OpenSSL's objects are made for one call and released at
 * its end, whatever the outcome.
 */
#include "security/SecTrust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "security/TrustStore.h"

namespace sec {
namespace {
X509* toX509(const SecCertificateRef& c) {
    const unsigned char* p = c->data().data();
    return d2i_X509(nullptr, &p, static_cast<long>(c->data().size()));
}
}  // namespace

bool SecTrust::evaluate(std::string* error) const {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (chain_.empty()) return fail("no certificates");
    X509_STORE* store = TrustStore::shared().copyStore();
    X509* leaf = toX509(chain_[0]);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // These only help to build a path; being sent by the server does not make them anchors. One
    // that cannot be parsed is left out.
    for (size_t i = 1; i < chain_.size(); ++i) {
        X509* x = toX509(chain_[i]);
        if (x) sk_X509_push(untrusted, x);
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = false;
    std::string why;
    if (leaf && ctx && X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        // An address is checked against the certificate's IP entries, a name against its DNS names.
        if (!host_.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
        ok = X509_verify_cert(ctx) == 1;
        if (!ok) why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    } else {
        why = "unreadable certificate";
    }
    // Reached on success and failure alike; these functions accept null. The context goes first
    // because it refers to the others.
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(leaf);
    X509_STORE_free(store);
    // OpenSSL's error queue belongs to the thread, so leftovers could be taken for the failure of
    // a later TLS call on it.
    ERR_clear_error();
    return ok ? true : fail(why);
}

}  // namespace sec
