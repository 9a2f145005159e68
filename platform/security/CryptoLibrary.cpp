// OpenSSL's libcrypto, loaded when the program first hashes or checks a certificate rather than
// at every start: it is the largest library the program would otherwise load before its first
// frame, and the hall's launch needs none of it. This file defines the libcrypto calls the
// program makes and passes each on to the library's own function; libcurl's TLS library loads
// the same libcrypto, so there is one copy of OpenSSL in the process. When the library cannot
// be loaded, one log line says why and each call fails as OpenSSL reports failure (null, 0 or
// -1).

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "foundation/LoadedLibrary.h"
#include "security/CryptoLibrary.h"

namespace {

fnd::LoadedLibrary& libcrypto() {
    static auto* library = [] {
        auto* opened = new fnd::LoadedLibrary("libcrypto.so.3", "security: libcrypto");
        // The first call into OpenSSL decides whether it cleans itself up at exit. It must not:
        // there it would free what threads still running use, and threads ending afterwards
        // could no longer free what OpenSSL keeps for each of them.
        using Init = int (*)(uint64_t, const OPENSSL_INIT_SETTINGS*);
        if (auto init = opened->function<Init>("OPENSSL_init_crypto")) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return opened;
    }();
    return *library;
}

}  // namespace

void sec::setUpOpenSSL() { libcrypto(); }

// One forwarding definition: return type, name, parameters, the arguments passed on, and what
// the call gives when the library is not there.
#define LH_CRYPTO_CALL(result, name, parameters, arguments, failure)                             \
    result(name) parameters {                                                                  \
        LH_LIBRARY_FUNCTION(libcrypto(), name);                                                \
        return fn ? fn arguments : failure;                                                    \
    }
#define LH_CRYPTO_VOID_CALL(name, parameters, arguments)                                         \
    void(name) parameters {                                                                    \
        LH_LIBRARY_FUNCTION(libcrypto(), name);                                                \
        if (fn) fn arguments;                                                                  \
    }

extern "C" {

// Memory buffers.
LH_CRYPTO_CALL(const BIO_METHOD*, BIO_s_mem, (void), (), nullptr)
LH_CRYPTO_CALL(BIO*, BIO_new, (const BIO_METHOD* type), (type), nullptr)
LH_CRYPTO_CALL(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len), nullptr)
LH_CRYPTO_CALL(long, BIO_ctrl, (BIO* bio, int cmd, long larg, void* parg), (bio, cmd, larg, parg), 0)
LH_CRYPTO_CALL(int, BIO_free, (BIO* bio), (bio), 0)
LH_CRYPTO_VOID_CALL(ERR_clear_error, (void), ())

// Digests.
LH_CRYPTO_CALL(const EVP_MD*, EVP_md5, (void), (), nullptr)
LH_CRYPTO_CALL(EVP_MD_CTX*, EVP_MD_CTX_new, (void), (), nullptr)
LH_CRYPTO_VOID_CALL(EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
LH_CRYPTO_CALL(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl), 0)
LH_CRYPTO_CALL(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt), 0)
LH_CRYPTO_CALL(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s), 0)
LH_CRYPTO_CALL(unsigned char*, SHA1, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md), nullptr)

// Stacks.
LH_CRYPTO_CALL(OPENSSL_STACK*, OPENSSL_sk_new_null, (void), (), nullptr)
LH_CRYPTO_CALL(int, OPENSSL_sk_num, (const OPENSSL_STACK* st), (st), -1)
LH_CRYPTO_CALL(void*, OPENSSL_sk_value, (const OPENSSL_STACK* st, int i), (st, i), nullptr)
LH_CRYPTO_CALL(int, OPENSSL_sk_push, (OPENSSL_STACK * st, const void* data), (st, data), 0)
LH_CRYPTO_VOID_CALL(OPENSSL_sk_pop_free, (OPENSSL_STACK * st, void (*func)(void*)), (st, func))

// Certificates.
LH_CRYPTO_CALL(X509*, d2i_X509, (X509 * *a, const unsigned char** in, long len), (a, in, len), nullptr)
LH_CRYPTO_CALL(int, i2d_X509, (const X509* a, unsigned char** out), (a, out), -1)
LH_CRYPTO_CALL(X509*, PEM_read_bio_X509, (BIO * bio, X509** x, pem_password_cb* cb, void* u), (bio, x, cb, u), nullptr)
LH_CRYPTO_CALL(X509_NAME*, X509_get_subject_name, (const X509* a), (a), nullptr)
LH_CRYPTO_CALL(int, X509_NAME_print_ex, (BIO * out, const X509_NAME* nm, int indent, unsigned long flags),
               (out, nm, indent, flags), -1)
LH_CRYPTO_CALL(EVP_PKEY*, X509_get0_pubkey, (const X509* x), (x), nullptr)
LH_CRYPTO_CALL(int, X509_verify, (X509 * a, EVP_PKEY* r), (a, r), -1)
LH_CRYPTO_CALL(int, X509_check_issued, (X509 * issuer, X509* subject), (issuer, subject), X509_V_ERR_UNSPECIFIED)

// A null certificate is a no-op in OpenSSL too; it never needs the library.
void(X509_free)(X509* a) {
    if (!a) return;
    LH_LIBRARY_FUNCTION(libcrypto(), X509_free);
    if (fn) fn(a);
}

// Trust stores and chain checks.
LH_CRYPTO_CALL(X509_STORE*, X509_STORE_new, (void), (), nullptr)
LH_CRYPTO_CALL(int, X509_STORE_up_ref, (X509_STORE * v), (v), 0)
LH_CRYPTO_VOID_CALL(X509_STORE_free, (X509_STORE * v), (v))
LH_CRYPTO_CALL(int, X509_STORE_add_cert, (X509_STORE * ctx, X509* x), (ctx, x), 0)
LH_CRYPTO_CALL(int, X509_STORE_set_default_paths, (X509_STORE * ctx), (ctx), 0)
LH_CRYPTO_CALL(X509_STORE_CTX*, X509_STORE_CTX_new, (void), (), nullptr)
LH_CRYPTO_VOID_CALL(X509_STORE_CTX_free, (X509_STORE_CTX * ctx), (ctx))
LH_CRYPTO_CALL(int, X509_STORE_CTX_init, (X509_STORE_CTX * ctx, X509_STORE* store, X509* target, STACK_OF(X509) * untrusted),
               (ctx, store, target, untrusted), 0)
LH_CRYPTO_CALL(X509*, X509_STORE_CTX_get0_cert, (const X509_STORE_CTX* ctx), (ctx), nullptr)
LH_CRYPTO_CALL(STACK_OF(X509) *, X509_STORE_CTX_get0_untrusted, (const X509_STORE_CTX* ctx), (ctx), nullptr)
LH_CRYPTO_CALL(X509_VERIFY_PARAM*, X509_STORE_CTX_get0_param, (const X509_STORE_CTX* ctx), (ctx), nullptr)
LH_CRYPTO_CALL(int, X509_STORE_CTX_get_error, (const X509_STORE_CTX* ctx), (ctx), X509_V_ERR_UNSPECIFIED)
LH_CRYPTO_VOID_CALL(X509_STORE_CTX_set_error, (X509_STORE_CTX * ctx, int s), (ctx, s))
LH_CRYPTO_CALL(int, X509_VERIFY_PARAM_set_purpose, (X509_VERIFY_PARAM * param, int purpose), (param, purpose), 0)
LH_CRYPTO_CALL(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM * param, const char* name, size_t namelen),
               (param, name, namelen), 0)
LH_CRYPTO_CALL(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc), 0)
LH_CRYPTO_CALL(int, X509_verify_cert, (X509_STORE_CTX * ctx), (ctx), -1)
LH_CRYPTO_CALL(const char*, X509_verify_cert_error_string, (long n), (n), "libcrypto is not available")

}  // extern "C"
