/*
 * Packs bytes into 32-bit words, mixes them in place over several rounds, and unpacks them again.
 * Encryption appends the plain length as a last word before mixing; decryption undoes the rounds
 * in reverse and uses that word to check the result and cut the padding. Both directions share the
 * key packing and the mixing function, so a change to either must suit both.
 */
#include "engine/cocos/base/xxtea.h"

#include <array>
#include <limits>

namespace {
constexpr uint32_t kDelta = 0x9e3779b9;

std::array<uint32_t, 4> keyWords(const std::string& key) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size() && i < key.size(); ++i) bytes[i] = static_cast<uint8_t>(key[i]);
    std::array<uint32_t, 4> k{};
    for (size_t i = 0; i < 16; ++i) k[i / 4] |= static_cast<uint32_t>(bytes[i]) << ((i % 4) * 8);
    return k;
}

// The caller must pass enough words for length bytes, as the loop does not check. Unfilled bytes
// stay zero and become the padding.
std::vector<uint32_t> toWords(const uint8_t* data, size_t length, size_t words) {
    std::vector<uint32_t> v(words, 0);
    for (size_t i = 0; i < length; ++i) v[i / 4] |= static_cast<uint32_t>(data[i]) << ((i % 4) * 8);
    return v;
}

uint32_t mx(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const std::array<uint32_t, 4>& k) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// Needs at least two words, which xxtea_encrypt ensures: one byte already gives one data word and
// the length word.
void encipher(std::vector<uint32_t>& v, const std::array<uint32_t, 4>& k) {
    const size_t n = v.size();
    uint32_t z = v[n - 1], y = 0, sum = 0;
    // Short inputs get more rounds: 2 words get 6 + 26 = 32, and 53 or more get 6.
    for (size_t q = 6 + 52 / n; q > 0; --q) {
        sum += kDelta;
        uint32_t e = (sum >> 2) & 3;
        size_t p = 0;
        for (; p < n - 1; ++p) {
            y = v[p + 1];
            z = v[p] += mx(sum, y, z, p, e, k);
        }
        // The last word wraps round to the first as its neighbour. p is declared outside the loop
        // because it must still be n - 1 here to pick the key word.
        y = v[0];
        z = v[n - 1] += mx(sum, y, z, p, e, k);
    }
}

void decipher(std::vector<uint32_t>& v, const std::array<uint32_t, 4>& k) {
    const size_t n = v.size();
    uint32_t z = 0, y = v[0];
    // Starts at the sum encipher ended with, modulo 2^32. Each round takes one kDelta off, so zero
    // is reached after exactly as many rounds.
    uint32_t sum = static_cast<uint32_t>((6 + 52 / n) * kDelta);
    while (sum != 0) {
        uint32_t e = (sum >> 2) & 3;
        size_t p = n - 1;
        for (; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mx(sum, y, z, p, e, k);
        }
        z = v[n - 1];
        y = v[0] -= mx(sum, y, z, p, e, k);
        sum -= kDelta;
    }
}
}  // namespace

std::vector<uint8_t> xxtea_encrypt(const uint8_t* data, size_t length, const std::string& key) {
    if (length == 0 || !data) return {};
    // Keeps the length within its 32-bit word and the rounding up below from wrapping.
    if (length > std::numeric_limits<uint32_t>::max() - 3) return {};
    // The plain length rides in one more word after the data.
    size_t words = (length + 3) / 4 + 1;
    std::vector<uint32_t> v = toWords(data, length, words);
    v[words - 1] = static_cast<uint32_t>(length);
    encipher(v, keyWords(key));
    std::vector<uint8_t> out(words * 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(v[i / 4] >> ((i % 4) * 8));
    return out;
}

std::optional<std::vector<uint8_t>> xxtea_decrypt(const uint8_t* data, size_t length, const std::string& key) {
    if (!data || length < 8 || length % 4 != 0) return std::nullopt;
    size_t words = length / 4;
    std::vector<uint32_t> v = toWords(data, length, words);
    decipher(v, keyWords(key));
    size_t kept = v[words - 1];
    size_t room = (words - 1) * 4;
    // Padding is at most 3 bytes, so with room for 8 only lengths 5 to 8 pass. Adding 3 to kept
    // avoids subtracting below zero from room.
    if (kept > room || kept + 3 < room) return std::nullopt;
    std::vector<uint8_t> out(kept);
    for (size_t i = 0; i < kept; ++i) out[i] = static_cast<uint8_t>(v[i / 4] >> ((i % 4) * 8));
    return out;
}
