/*
 * Checks how the log shortens a line over its size limit: the head and tail stay, a marker between
 * them gives the number of bytes left out, and no UTF-8 character is split. Lines are logged
 * through NSLog and read back from the capture that the fixture starts. The helpers take the
 * marker apart, so that the count it states can be added to what was kept and compared with the
 * original length.
 */
#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where a text ends when read as UTF-8: false when a sequence is cut short or broken.
bool isWholeUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence's length, and 0 marks a byte that cannot begin one.
        // 0xE7 shifted right by four is 0xE, so three bytes are due; a text ending after two of
        // them fails the size check below.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Gives the digits between the two marks, or an empty string when either is absent, which the
// callers take as a line that was not cut.
std::string leftOutCount(const std::string& line) {
    auto at = line.find(fnd::kLeftOutPrefix);
    if (at == std::string::npos) return {};
    at += std::string(fnd::kLeftOutPrefix).size();
    auto end = line.find(fnd::kLeftOutSuffix, at);
    return end == std::string::npos ? std::string() : line.substr(at, end - at);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { fnd::LogSink::startCapture(); }
    std::string onlyLine() {
        auto lines = fnd::LogSink::captured();
        EXPECT_EQ(lines.size(), 1u);
        // The expectation above does not end the test, so an empty capture must not reach back().
        return lines.empty() ? std::string() : lines.back();
    }
};

// A script hands a service a 200,000-deep array; the refusal quotes it. The line keeps what it
// is about and how it ends, says how much was left out, and stays a few kilobytes.
TEST_F(LogTest, ALineQuotingAHugeOutsideTextKeepsItsHeadAndTailAndSaysHowMuchWasLeftOut) {
    const std::string prefix = "setFrontDomains: not an array of host names: ";
    const std::string text = std::string(200000, '[') + std::string(200000, ']');
    ASSERT_EQ(text.size(), 400000u);
    fnd::NSLog(prefix + text);
    std::string line = onlyLine();
    EXPECT_LE(line.size(), fnd::kMaxLogLineBytes);
    EXPECT_EQ(line.rfind(prefix + "[[[[", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 4), "]]]]");
    std::string count = leftOutCount(line);
    ASSERT_FALSE(count.empty()) << line.substr(0, 200);
    size_t kept = line.size() - std::string(fnd::kLeftOutPrefix).size() - count.size() -
                  std::string(fnd::kLeftOutSuffix).size();
    // The count is in bytes: it and the kept part must add up to 45 + 400,000 = 400,045.
    EXPECT_EQ(std::stoul(count) + kept, prefix.size() + text.size());
}

TEST_F(LogTest, ALineIsCutOnlyBetweenWholeCharactersAndShortLinesStandAsTheyAre) {
    struct Case {
        const char* name;
        std::string line;
        bool cut;
    };
    const std::string twoBytes = "\xC3\xA9";          // é
    const std::string threeBytes = "\xE7\xBD\x91";    // 网
    const std::string fourBytes = "\xF0\x9F\x8E\xB2";  // 🎲
    auto repeat = [](const std::string& s, size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += s;
        return out;
    };
    // The single letters at the ends shift where characters begin, so that a cut at a fixed byte
    // offset would be likely to fall inside one.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"short", "wifi", false},
        {"exactly the limit", std::string(fnd::kMaxLogLineBytes, 'x'), false},
        {"one byte over", std::string(fnd::kMaxLogLineBytes + 1, 'x'), true},
        {"two-byte characters", "a" + repeat(twoBytes, 20000), true},
        {"three-byte characters", repeat(threeBytes, 20000) + "b", true},
        {"four-byte characters", "ab" + repeat(fourBytes, 20000) + "c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // onlyLine expects exactly one captured line, so those of earlier cases have to go first.
        fnd::LogSink::clearCaptured();
        fnd::NSLog(c.line);
        std::string line = onlyLine();
        if (!c.cut) {
            EXPECT_EQ(line, c.line);
            continue;
        }
        EXPECT_LE(line.size(), fnd::kMaxLogLineBytes);
        EXPECT_TRUE(isWholeUtf8(line));
        std::string count = leftOutCount(line);
        ASSERT_FALSE(count.empty());
        size_t kept = line.size() - std::string(fnd::kLeftOutPrefix).size() - count.size() -
                      std::string(fnd::kLeftOutSuffix).size();
        EXPECT_EQ(std::stoul(count) + kept, c.line.size());
        EXPECT_EQ(line.front(), c.line.front());
        EXPECT_EQ(line.back(), c.line.back());
    }
}

}  // namespace
