#pragma once
// OpenSSL's libcrypto, opened at its first use (CryptoLibrary.cpp).

namespace sec {

// Opens libcrypto, when that is not done yet, and sets OpenSSL up as this program uses it: it
// is never cleaned up at exit, since threads (a session's transfers) may still use it as the
// program ends. Called before libcurl sets OpenSSL up. Any thread.
void setUpOpenSSL();

}  // namespace sec
