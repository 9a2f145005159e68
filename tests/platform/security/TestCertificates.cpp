/*
 * Builds throwaway P-256 keys and X.509 certificates with OpenSSL. One internal function does all
 * the building, and the three public ones choose its options and issuer: without an issuer the new
 * key signs its own certificate, otherwise the issuer's key does. The result carries the key, PEM
 * texts and a parsed certificate object, so it can be used as the issuer of a further certificate.
 */
#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <stdexcept>

namespace lhtest {
namespace {

std::shared_ptr<void> newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("key generation failed");
    // The deleter casts back to the real type because the pointer is held as void. Copies of an
    // identity share this key, which is freed with the last of them.
    return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

std::string pemOf(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string out(p, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pemOfKey(EVP_PKEY* k) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    std::string out(p, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Some values are computed from the certificates in this context: "hash" for the subject key
    // identifier digests the certificate's public key, so the key must be set before extensions
    // are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(ext);
}

bool isAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// issuerCert/issuerKey null: self-signed.
TestIdentity make(const std::string& commonName, const CertificateOptions& options, X509* issuerCert, EVP_PKEY* issuerKey) {
    TestIdentity id;
    id.key = newKey();
    EVP_PKEY* key = static_cast<EVP_PKEY*>(id.key.get());
    X509* cert = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^127, so it encodes as a positive integer in at
    // most 16 octets.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are seconds from now: -1 day becomes -86400, a start in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert), options.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), options.notAfterDays * 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lanternhall tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // A self-signed certificate takes its own subject as issuer, so both name entries must be in
    // place by now.
    X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);
    X509* issuerForExt = issuerCert ? issuerCert : cert;
    addExtension(cert, issuerForExt, NID_basic_constraints, options.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert, issuerForExt, NID_key_usage,
                 options.isCA ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature,keyEncipherment");
    addExtension(cert, issuerForExt, NID_subject_key_identifier, "hash");
    if (!options.isCA) addExtension(cert, issuerForExt, NID_ext_key_usage, "serverAuth");
    if (!options.hosts.empty()) {
        std::string san;
        for (const auto& h : options.hosts) san += (san.empty() ? "" : ",") + std::string(isAddress(h) ? "IP:" : "DNS:") + h;
        addExtension(cert, issuerForExt, NID_subject_alt_name, san);
    }
    // The signature covers everything set above, so a change to the certificate after this point
    // would invalidate it.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    id.certPEM = pemOf(cert);
    id.keyPEM = pemOfKey(key);
    id.chainPEM = id.certPEM;
    id.certificate = sec::SecCertificate::createWithPEM(id.certPEM);
    X509_free(cert);
    return id;
}

X509* parsePEM(const std::string& pem) {
    // The BIO reads the string in place without copying, so the text must outlive it. The returned
    // certificate belongs to the caller.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

}  // namespace

TestIdentity makeCertificateAuthority(const std::string& commonName) {
    CertificateOptions o;
    o.isCA = true;
    o.notAfterDays = 365;
    return make(commonName, o, nullptr, nullptr);
}

TestIdentity issueCertificate(const TestIdentity& issuer, const std::string& commonName, const CertificateOptions& options,
                              bool issuerIsRoot) {
    X509* issuerCert = parsePEM(issuer.certPEM);
    TestIdentity id = make(commonName, options, issuerCert, static_cast<EVP_PKEY*>(issuer.key.get()));
    X509_free(issuerCert);
    // The chain starts as the new certificate alone. For a leaf under an intermediate, passing
    // false appends the intermediate's chain, giving leaf then intermediate; a root is left out
    // because the verifying side holds it as an anchor.
    if (!issuerIsRoot) id.chainPEM += issuer.chainPEM;
    return id;
}

TestIdentity makeSelfSigned(const std::string& commonName, const CertificateOptions& options) {
    return make(commonName, options, nullptr, nullptr);
}

}  // namespace lhtest
