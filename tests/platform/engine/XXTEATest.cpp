/*
 * Checks the XXTEA functions by enciphering short texts and opening them again under the same key,
 * another key or with damaged input. seal and open wrap the byte interface in strings, and open
 * passes a refused decryption on as an empty optional. The cipher text is made of whole four-byte
 * words, one of which carries the length, so the original size can be restored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cocos/base/xxtea.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> seal(const std::string& text, const std::string& key) {
    auto b = bytes(text);
    return xxtea_encrypt(b.data(), b.size(), key);
}

std::optional<std::string> open(const std::vector<uint8_t>& sealed, const std::string& key) {
    auto plain = xxtea_decrypt(sealed.data(), sealed.size(), key);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

TEST(XXTEATest, EveryLengthRoundTripsAndTakesWholeWordsPlusTheLengthWord) {
    const std::string keys[] = {"7", "", "0123456789abcdef", "a key longer than sixteen bytes"};
    for (const auto& key : keys) {
        for (size_t n = 1; n <= 37; ++n) {
            std::string text;
            // Spreads the bytes over the whole range, zero included: with n=34 and i=6 the sum is
            // 256, which masks to 0. Code that treats the text as a C string would cut it there.
            for (size_t i = 0; i < n; ++i) text += static_cast<char>((i * 37 + n) & 0xFF);
            auto sealed = seal(text, key);
            // Rounds up to whole words and adds one for the length: n=5 gives 2+1 words, 12 bytes.
            EXPECT_EQ(sealed.size(), ((n + 3) / 4 + 1) * 4) << "n=" << n;
            EXPECT_NE(std::string(sealed.begin(), sealed.begin() + static_cast<long>(n)), text) << "n=" << n;
            EXPECT_EQ(open(sealed, key), text) << "key=" << key << " n=" << n;
        }
    }
}

TEST(XXTEATest, KeyIsZeroPaddedAndCutToSixteenBytes) {
    const std::string text = "console.log('hall');";
    // The explicit length 4 keeps the zero bytes in the key; built from the literal alone, the
    // string would end after "7".
    EXPECT_EQ(seal(text, "7"), seal(text, std::string("7\0\0\0", 4)));
    EXPECT_EQ(seal(text, "0123456789abcdef"), seal(text, "0123456789abcdefXYZ"));
    EXPECT_NE(seal(text, "7"), seal(text, "8"));
}

TEST(XXTEATest, TextThatIsNotAWholeCipherTextIsRefused) {
    auto sealed = seal("window.a = 1;", "7");
    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        std::string key;
    };
    std::vector<uint8_t> cut(sealed.begin(), sealed.end() - 1);
    std::vector<uint8_t> tooShort(sealed.begin(), sealed.begin() + 4);
    // The first three cases fail on size alone. The plain text is 16 bytes long and the wrong-key
    // input is a whole cipher text, so both have an acceptable size and can be refused only by
    // what deciphering gives.
    const Case cases[] = {
        {"not a multiple of four bytes", cut, "7"},
        {"shorter than two words", tooShort, "7"},
        {"empty", {}, "7"},
        {"plain text", bytes("window.a = 1;..."), "7"},
        {"wrong key", sealed, "8"},
    };
    for (const auto& c : cases) EXPECT_FALSE(xxtea_decrypt(c.input.data(), c.input.size(), c.key)) << c.what;
}

TEST(XXTEATest, EmptyInputGivesEmptyOutput) { EXPECT_TRUE(seal("", "7").empty()); }

}  // namespace
