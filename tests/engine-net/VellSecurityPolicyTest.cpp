/*
 * Checks a certificate pin in two parts: how a digest is written as text, and which certificate
 * chains a pin lets through. Pins are compared as text, so letter case and separators decide as
 * much as the bytes do. The chain cases create their certificates at run time and put the wanted
 * digest in place through TestPin, whose override replaces the built-in pin. Refusals are looked
 * for in the captured log as well.
 */
#include <gtest/gtest.h>

#include "VellSecurityPolicy.h"
#include "foundation/Log.h"
#include "platform/security/TestCertificates.h"
#include "VellTestDoubles.h"

using lhtest::CertificateOptions;

using lhtest::HostChecker;
using lhtest::ReportForwarder;
using lhtest::TestPin;

namespace {

// Uses the policy's own sha1, so a pin made here has just the form the policy compares with.
std::string digestOf(const lhtest::TestIdentity& id) { return VellSecurityPolicy::sha1(id.certificate->data()); }

std::string upper(std::string s) {
    // The cast matters because std::toupper is undefined for a negative char. Digits and blanks
    // stay as they are; the letters a to f change.
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

TEST(VellSecurityPolicyTest, DigestTextIsTwentyLowerCasePairsSeparatedByBlanks) {
    struct Case {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da 39 a3 ee 5e 6b 4b 0d 32 55 bf ef 95 60 18 90 af d8 07 09"},
        {"abc", "a9 99 3e 36 47 06 81 6a ba 3e 25 71 78 50 c2 6c 9c d0 d8 9d"},
    };
    for (const auto& c : cases) {
        std::string d = VellSecurityPolicy::sha1(std::vector<uint8_t>(c.data.begin(), c.data.end()));
        EXPECT_EQ(d, c.digest);
        // Twenty pairs make 40 digits, and the 19 blanks between them bring it to 59, with none at
        // the end.
        EXPECT_EQ(d.size(), 59u);
    }
}

TEST(VellSecurityPolicyTest, BuiltInPinHasTheDigestForm) {
    std::string pin = VellSecurityPolicy().certifiacationSHA1();
    ASSERT_EQ(pin.size(), 59u);
    // Places 2, 5, 8 and so on must be blanks, as in "da 39", where the blank is at 2; the rest
    // must be lower-case hex digits.
    for (size_t i = 0; i < pin.size(); ++i) {
        if (i % 3 == 2) EXPECT_EQ(pin[i], ' ');
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(pin[i])) && !std::isupper(static_cast<unsigned char>(pin[i])));
    }
}

TEST(VellSecurityPolicyTest, PinPassesAtTheLeafOrOnASignedPathFromTheLeafOnly) {
    fnd::LogSink::startCapture();
    // Two separate trees: one authority signs its leaf directly, the other through an
    // intermediate. So a pinned certificate of one tree can be put into a chain of the other,
    // where no signature leads to it.
    auto pinnedCA = lhtest::makeCertificateAuthority("Pinned CA");
    auto issuedByPinned = lhtest::issueCertificate(pinnedCA, "server", CertificateOptions{{"127.0.0.2"}});
    auto otherCA = lhtest::makeCertificateAuthority("Other CA");
    auto intermediate = lhtest::issueCertificate(otherCA, "Intermediate", CertificateOptions{{}, true});
    auto leafOfOther = lhtest::issueCertificate(intermediate, "other server", CertificateOptions{{"127.0.0.2"}});
    auto pinnedSelf = lhtest::makeSelfSigned("pinned leaf", CertificateOptions{{"127.0.0.9"}, false, -10, -1});
    auto stranger = lhtest::makeSelfSigned("stranger", CertificateOptions{{"127.0.0.2"}});

    struct Case {
        const char* name;
        std::string pin;
        std::vector<sec::SecCertificateRef> chain;
        bool trusted;
    } cases[] = {
        {"pinned leaf, expired and for another address", digestOf(pinnedSelf), {pinnedSelf.certificate}, true},
        {"pinned issuer of the leaf", digestOf(pinnedCA), {issuedByPinned.certificate, pinnedCA.certificate}, true},
        {"pinned second of three on a signed path", digestOf(intermediate),
         {leafOfOther.certificate, intermediate.certificate, otherCA.certificate}, true},
        {"pinned certificate appended to a foreign chain", digestOf(pinnedCA),
         {leafOfOther.certificate, pinnedCA.certificate, otherCA.certificate}, false},
        {"pinned certificate after an unrelated leaf", digestOf(pinnedSelf), {stranger.certificate, pinnedSelf.certificate}, false},
        {"no pinned certificate", digestOf(pinnedCA), {leafOfOther.certificate, intermediate.certificate, otherCA.certificate}, false},
        {"pin in upper case", upper(digestOf(pinnedSelf)), {pinnedSelf.certificate}, false},
        {"pin with other separators", [&] { std::string p = digestOf(pinnedSelf); for (auto& ch : p) if (ch == ' ') ch = ':'; return p; }(),
         {pinnedSelf.certificate}, false},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        TestPin policy(c.pin);
        auto trust = std::make_shared<const sec::SecTrust>(c.chain, "127.0.0.2");
        EXPECT_EQ(policy.shouldTrust(trust), c.trusted) << c.name;
        bool failLogged = fnd::LogSink::contains("Vell certification check fail [");
        // Works both ways: a refusal must be logged, and a pass must leave no failure line.
        EXPECT_EQ(failLogged, !c.trusted) << c.name;
    }

    // The failure line names the count and the digest of the last certificate tested.
    fnd::LogSink::clearCaptured();
    TestPin policy(digestOf(pinnedCA));
    auto three = std::make_shared<const sec::SecTrust>(
        std::vector<sec::SecCertificateRef>{leafOfOther.certificate, intermediate.certificate, otherCA.certificate}, "127.0.0.2");
    EXPECT_FALSE(policy.shouldTrust(three));
    EXPECT_TRUE(fnd::LogSink::contains("Vell certification check fail [3] " + digestOf(otherCA)));

    fnd::LogSink::clearCaptured();
    // With an empty chain no certificate is tested, so the line below shows a count of 0 and
    // (null) for the digest; a missing trust object is refused too.
    EXPECT_FALSE(policy.shouldTrust(std::make_shared<const sec::SecTrust>(std::vector<sec::SecCertificateRef>{}, "h")));
    EXPECT_FALSE(policy.shouldTrust(nullptr));
    EXPECT_TRUE(fnd::LogSink::contains("Vell certification check fail [0] (null)"));
}

}  // namespace
