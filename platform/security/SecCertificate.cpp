/*
 * Uses OpenSSL to check and question certificates while storing nothing but DER bytes. Both
 * factories parse the input before an object is made, and PEM text is turned into DER on the way.
 * Later questions parse the bytes afresh, so no OpenSSL object is shared between calls or threads.
 */
#include "security/SecCertificate.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sec {
namespace {
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const std::vector<uint8_t>& der) {
    // d2i_X509 moves the pointer it is given past what it read, hence a local copy.
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}
}  // namespace

std::shared_ptr<const SecCertificate> SecCertificate::createWithData(const std::vector<uint8_t>& der) {
    if (der.empty() || !parse(der)) return nullptr;
    return std::shared_ptr<const SecCertificate>(new SecCertificate(der));
}

std::shared_ptr<const SecCertificate> SecCertificate::createWithPEM(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    X509Ptr x(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!x) return nullptr;
    // The first call only measures; the second writes into the buffer and advances p, so der
    // itself keeps the start.
    int len = i2d_X509(x.get(), nullptr);
    if (len <= 0) return nullptr;
    std::vector<uint8_t> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(x.get(), &p);
    return std::shared_ptr<const SecCertificate>(new SecCertificate(std::move(der)));
}

std::string SecCertificate::subjectSummary() const {
    X509Ptr x = parse(der_);
    if (!x) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(x.get()), 0, XN_FLAG_ONELINE);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    // The text belongs to the BIO, so it is copied out before the BIO is freed.
    std::string out(p, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

bool SecCertificate::isSignedBy(const SecCertificate& issuer) const {
    X509Ptr child = parse(der_), parent = parse(issuer.der_);
    if (!child || !parent) return false;
    // This compares names and extensions but not the signature, so the check with the parent's key
    // below is needed too.
    if (X509_check_issued(parent.get(), child.get()) != X509_V_OK) return false;
    // The key is borrowed from parent and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(parent.get());
    return key && X509_verify(child.get(), key) == 1;
}

}  // namespace sec
