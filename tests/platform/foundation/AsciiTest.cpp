#include <gtest/gtest.h>

#include <string>

#include "foundation/Ascii.h"

// Protocol text changes case for A-Z only: a byte above 0x7F (part of a UTF-8 sequence, or a
// Latin-1 letter) is never folded, whatever the locale.
TEST(AsciiTest, CaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"CHUNKED", "chunked", true},
        {"", "", true},
        {"chunked", "chunke", false},
        {"chunked", "chunkee", false},
        {"@[`{", "`{@[", false},            // the neighbours of A-Z and a-z are not letters
        {"\xC4", "\xE4", false},            // Latin-1 "Ä" and "ä"
        {"\xC3\x84", "\xC3\xA4", false},    // UTF-8 "Ä" and "ä"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fnd::ascii::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(fnd::ascii::equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_FALSE(fnd::ascii::equalsIgnoringCase(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_TRUE(fnd::ascii::equalsIgnoringCase(std::string("A\0B", 3), std::string("a\0b", 3)));

    EXPECT_EQ(fnd::ascii::lower("HTTPS://Example.COM/Path"), "https://example.com/path");
    EXPECT_EQ(fnd::ascii::lower("@Z[`z{"), "@z[`z{");
    EXPECT_EQ(fnd::ascii::lower("\xC3\x84\xC4"), "\xC3\x84\xC4");
    EXPECT_EQ(fnd::ascii::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(AsciiTest, HexValueOfEveryByte) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        int expected = -1;
        if (b >= '0' && b <= '9') expected = b - '0';
        else if (b >= 'a' && b <= 'f') expected = b - 'a' + 10;
        else if (b >= 'A' && b <= 'F') expected = b - 'A' + 10;
        EXPECT_EQ(fnd::ascii::hexValue(c), expected) << "byte " << b;
    }
    static_assert(fnd::ascii::hexValue('F') == 15 && fnd::ascii::hexValue('g') == -1);
}

TEST(AsciiTest, HexOfBytes) {
    EXPECT_EQ(fnd::ascii::hex(""), "");
    EXPECT_EQ(fnd::ascii::hex(std::string("\x00\x01\x7f\x80\xfe\xff", 6)), "00017f80feff");
    const unsigned char digest[] = {0xd4, 0x1d, 0x8c, 0xd9};
    EXPECT_EQ(fnd::ascii::hex(digest, sizeof digest), "d41d8cd9");
}
