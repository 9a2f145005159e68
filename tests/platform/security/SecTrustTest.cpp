/*
 * Checks how certificate chains are judged against the anchors in the shared trust store. The
 * fixture leaves one test authority as the anchor before each test, and the tests issue
 * certificates from it, from a second authority that is not an anchor, or from nobody. Evaluation
 * is then tried with a chain and a host, while the signature and parsing checks work on
 * certificate objects directly.
 */
#include <gtest/gtest.h>

#include "TestCertificates.h"
#include "security/SecTrust.h"
#include "security/TrustStore.h"

using lhtest::CertificateOptions;

namespace {

class SecTrustTest : public ::testing::Test {
protected:
    // Both authorities are made once for the suite and only read by the tests, so sharing them
    // carries nothing from one test to the next. Trust settings do change, which is why they are
    // rebuilt per test.
    static void SetUpTestSuite() {
        ca = new lhtest::TestIdentity(lhtest::makeCertificateAuthority("Test CA"));
        otherCa = new lhtest::TestIdentity(lhtest::makeCertificateAuthority("Other CA"));
    }
    void SetUp() override {
        // The reset has to come first, since it would otherwise drop the anchor added below. With
        // system anchors off, the outcome does not depend on the machine's own certificates.
        sec::TrustStore::shared().reset();
        sec::TrustStore::shared().setUsesSystemAnchors(false);
        sec::TrustStore::shared().addAnchorCertificate(ca->certificate);
    }
    void TearDown() override { sec::TrustStore::shared().reset(); }
    static lhtest::TestIdentity* ca;
    static lhtest::TestIdentity* otherCa;
};
lhtest::TestIdentity* SecTrustTest::ca = nullptr;
lhtest::TestIdentity* SecTrustTest::otherCa = nullptr;

TEST_F(SecTrustTest, OrdinaryEvaluationAcceptsOnlyACurrentChainToAnAnchorForTheHost) {
    CertificateOptions current{{"127.0.0.2", "hall.test"}};
    // Valid from ten days ago until yesterday, with the right host and issuer, so the dates are
    // the sole reason for refusal.
    CertificateOptions expired{{"127.0.0.2"}, false, -10, -1};
    auto good = lhtest::issueCertificate(*ca, "good", current);
    auto old = lhtest::issueCertificate(*ca, "old", expired);
    auto foreign = lhtest::issueCertificate(*otherCa, "foreign", current);
    auto self = lhtest::makeSelfSigned("self", current);
    // An authority without hosts, valid from yesterday for 60 days from now. It is never added as
    // an anchor, so a leaf below it is trusted only when the chain also carries this certificate.
    auto intermediate = lhtest::issueCertificate(*ca, "Intermediate", CertificateOptions{{}, true, -1, 60});
    auto viaIntermediate = lhtest::issueCertificate(intermediate, "leaf", current);

    struct Case {
        const char* name;
        std::vector<sec::SecCertificateRef> chain;
        std::string host;
        bool trusted;
    } cases[] = {
        {"issued by the anchor, by address", {good.certificate}, "127.0.0.2", true},
        {"issued by the anchor, by name", {good.certificate}, "hall.test", true},
        {"another address", {good.certificate}, "127.0.0.3", false},
        {"another name", {good.certificate}, "other.test", false},
        {"expired", {old.certificate}, "127.0.0.2", false},
        {"issued by an authority not trusted", {foreign.certificate}, "127.0.0.2", false},
        {"self-signed", {self.certificate}, "127.0.0.2", false},
        {"through an intermediate sent along", {viaIntermediate.certificate, intermediate.certificate}, "127.0.0.2", true},
        {"intermediate missing", {viaIntermediate.certificate}, "127.0.0.2", false},
        {"no certificates", {}, "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        sec::SecTrust trust(c.chain, c.host);
        std::string error;
        EXPECT_EQ(trust.evaluate(&error), c.trusted) << c.name << " " << error;
        // A refusal must also explain itself, whatever its cause, including an empty chain.
        if (!c.trusted) {
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

TEST_F(SecTrustTest, SelfSignedCertificateIsTrustedOnceItIsAnAnchor) {
    auto self = lhtest::makeSelfSigned("pinned", CertificateOptions{{"127.0.0.2"}});
    sec::SecTrust trust({self.certificate}, "127.0.0.2");
    EXPECT_FALSE(trust.evaluate());
    sec::TrustStore::shared().addAnchorCertificate(self.certificate);
    // The same trust object is evaluated again, so the answer must follow the store's present
    // anchors and not a result kept from the first call.
    EXPECT_TRUE(trust.evaluate());
}

TEST_F(SecTrustTest, SignatureCheckFollowsTheIssuersKeyNotJustItsName) {
    auto leaf = lhtest::issueCertificate(*ca, "leaf", CertificateOptions{{"127.0.0.2"}});
    // Same subject name as the authority, another key.
    auto impostor = lhtest::makeSelfSigned("Test CA", CertificateOptions{{}, true});
    // The leaf's issuer name equals the subject of both the authority and the impostor, so
    // comparing names would accept either; just the real key verifies the signature. The last
    // check swaps the roles, as signing does not work in both directions.
    EXPECT_TRUE(leaf.certificate->isSignedBy(*ca->certificate));
    EXPECT_FALSE(leaf.certificate->isSignedBy(*impostor.certificate));
    EXPECT_FALSE(leaf.certificate->isSignedBy(*otherCa->certificate));
    EXPECT_FALSE(ca->certificate->isSignedBy(*leaf.certificate));
}

TEST(SecCertificateTest, BadBytesMakeNoCertificate) {
    EXPECT_FALSE(sec::SecCertificate::createWithData({}));
    EXPECT_FALSE(sec::SecCertificate::createWithData({0x30, 0x03, 0x01, 0x02, 0x03}));
    EXPECT_FALSE(sec::SecCertificate::createWithPEM("not a certificate"));
    auto ca = lhtest::makeCertificateAuthority("CA");
    // Rebuilding from the exported bytes must give identical bytes, so nothing is lost or
    // re-encoded on the way.
    auto again = sec::SecCertificate::createWithData(ca.certificate->data());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), ca.certificate->data());
    EXPECT_NE(again->subjectSummary().find("CN = CA"), std::string::npos) << again->subjectSummary();
}

}  // namespace
