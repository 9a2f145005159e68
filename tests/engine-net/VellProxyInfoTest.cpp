/*
 * Checks the equality of proxy records by comparing a fixed record, in both directions, with
 * others that differ from it in one field at most.
 */
#include <gtest/gtest.h>

#include "VellProxyInfo.h"

namespace {

VellProxyInfo record(bool enabled, std::optional<std::string> ip, int32_t proxy, int32_t source, int32_t bypass) {
    VellProxyInfo r;
    r.enabled = enabled;
    r.proxyIp = std::move(ip);
    r.proxyPort = proxy;
    r.sourcePort = source;
    r.bypassPort = bypass;
    return r;
}

TEST(VellProxyInfoTest, RecordsAreEqualOnlyWhenAllFiveFieldsAreAndBothHaveAnAddress) {
    const VellProxyInfo base = record(true, "127.0.0.1", 1, 2, 3);
    struct Case {
        const char* name;
        VellProxyInfo other;
        bool equal;
    } cases[] = {
        {"same values", record(true, "127.0.0.1", 1, 2, 3), true},
        {"enabled differs", record(false, "127.0.0.1", 1, 2, 3), false},
        {"address differs", record(true, "127.0.0.2", 1, 2, 3), false},
        {"address in other case", record(true, "LOCALHOST", 1, 2, 3), false},
        {"proxy port differs", record(true, "127.0.0.1", 9, 2, 3), false},
        {"source port differs", record(true, "127.0.0.1", 1, 9, 3), false},
        {"bypass port differs", record(true, "127.0.0.1", 1, 2, 9), false},
        {"other has no address", record(true, std::nullopt, 1, 2, 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.isEqualTo(&c.other), c.equal) << c.name;
        // Asked the other way round too, since the answer must not depend on which of the two
        // lacks the address.
        EXPECT_EQ(c.other.isEqualTo(&base), c.equal) << c.name;
    }
    EXPECT_FALSE(base.isEqualTo(nullptr));
    // Compared with itself, so no field can differ and the missing address alone makes the answer
    // false.
    const VellProxyInfo noAddress = record(false, std::nullopt, 0, 0, 0);
    EXPECT_FALSE(noAddress.isEqualTo(&noAddress));  // a record without an address equals no record
    // The copy is another object with its own text, so equality goes by content and not by
    // identity.
    VellProxyInfo copy = base;
    EXPECT_TRUE(copy.isEqualTo(&base));
}

}  // namespace
