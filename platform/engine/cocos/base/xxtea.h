#pragma once
// The XXTEA cipher for ".jsc" script files: 32-bit little-endian words with the plain length
// kept in the last word; the key's bytes are zero-padded (or cut) to 16. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Enciphers the bytes; an empty input gives an empty output.
std::vector<uint8_t> xxtea_encrypt(const uint8_t* data, size_t length, const std::string& key);
// Deciphers the bytes; nullopt when they are not a whole enciphered text (wrong size, or a
// kept length that does not fit, as with a wrong key).
std::optional<std::vector<uint8_t>> xxtea_decrypt(const uint8_t* data, size_t length, const std::string& key);
