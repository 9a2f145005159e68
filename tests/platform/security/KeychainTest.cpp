/*
 * Runs generic-password items through the add, search and delete calls and checks the statuses and
 * data that come back. The helpers build the dictionaries in layers: one gives an item its
 * identity, another adds the bytes to store, and a third turns an identity into a query that asks
 * for those bytes. Item state is shared by the whole process, so the fixture points the home path
 * at a temporary directory and reloads around each test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Environment.h"
#include "security/Keychain.h"
#include "support/TestSupport.h"

using namespace sec;

namespace {

fnd::Data bytes(const std::string& s) { return fnd::Data{std::vector<uint8_t>(s.begin(), s.end())}; }

fnd::Dictionary item(const std::string& account, const std::string& service) {
    return {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, account}, {kSecAttrService, service}};
}

fnd::Dictionary withData(fnd::Dictionary d, const std::string& data) {
    d[kSecValueData] = bytes(data);
    return d;
}

fnd::Dictionary search(fnd::Dictionary d) {
    d[kSecReturnData] = true;
    d[kSecMatchLimit] = kSecMatchLimitOne;
    return d;
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home path is switched before the reload; in the other order the reload would still
        // run under the previous home.
        fnd::Environment::setHomePath(home.path());
        Keychain::reload();
    }
    void TearDown() override { Keychain::reload(); }
    lhtest::TempDir home{"home"};
};

TEST_F(KeychainTest, ItemsAreFoundByClassAccountAndServiceAndSurviveAReload) {
    ASSERT_EQ(SecItemAdd(withData(item("acct", "svc"), "one")), errSecSuccess);
    ASSERT_EQ(SecItemAdd(withData(item("acct", "other-svc"), "two")), errSecSuccess);
    // Class, account and service make the identity, so different data does not make a new item.
    // The refused add must also leave the old data alone: the first case below still expects
    // "one".
    EXPECT_EQ(SecItemAdd(withData(item("acct", "svc"), "again")), errSecDuplicateItem);
    Keychain::reload();  // read back from the file
    EXPECT_TRUE(std::filesystem::exists(Keychain::filePath()));
    struct Case {
        fnd::Dictionary query;
        OSStatus status;
        fnd::Value data;
    };
    // Matching is case-sensitive ("ACCT" misses "acct"), and a query without a class is a
    // parameter error, not a miss.
    const Case cases[] = {
        {search(item("acct", "svc")), errSecSuccess, fnd::Value(bytes("one"))},
        {search(item("acct", "other-svc")), errSecSuccess, fnd::Value(bytes("two"))},
        {search(item("ACCT", "svc")), errSecItemNotFound, fnd::Value()},
        {search(item("acct", "nothing")), errSecItemNotFound, fnd::Value()},
        {item("acct", "svc"), errSecSuccess, fnd::Value()},  // no data asked for
        {search({{kSecAttrAccount, "acct"}}), errSecParam, fnd::Value()},
    };
    for (const auto& c : cases) {
        // Starts non-null so that a call leaving the result untouched is caught: a miss, an error
        // and a query without a data request must all reset it to null.
        fnd::Value result("stale");
        EXPECT_EQ(SecItemCopyMatching(c.query, &result), c.status) << fnd::Value(c.query).description();
        EXPECT_EQ(result, c.data) << fnd::Value(c.query).description();
    }
}

TEST_F(KeychainTest, DeleteRemovesOnlyTheMatchingItemAndAnItemMayHaveNoData) {
    ASSERT_EQ(SecItemAdd(withData(item("a", "s"), "x")), errSecSuccess);
    ASSERT_EQ(SecItemAdd(item("b", "s")), errSecSuccess);
    EXPECT_EQ(SecItemDelete(item("a", "s")), errSecSuccess);
    EXPECT_EQ(SecItemDelete(item("a", "s")), errSecItemNotFound);
    Keychain::reload();
    fnd::Value result;
    EXPECT_EQ(SecItemCopyMatching(search(item("a", "s")), &result), errSecItemNotFound);
    // Success with a null result means the item exists but holds no data; the status alone tells
    // this apart from a miss.
    EXPECT_EQ(SecItemCopyMatching(search(item("b", "s")), &result), errSecSuccess);
    EXPECT_TRUE(result.isNull());
}

TEST_F(KeychainTest, ForcedStatusesFailTheCallsWithoutTouchingTheItems) {
    ASSERT_EQ(SecItemAdd(withData(item("a", "s"), "x")), errSecSuccess);
    Keychain::setAddStatus(errSecInteractionNotAllowed);
    Keychain::setCopyMatchingStatus(errSecInteractionNotAllowed);
    fnd::Value result;
    EXPECT_EQ(SecItemAdd(withData(item("b", "s"), "y")), errSecInteractionNotAllowed);
    EXPECT_EQ(SecItemCopyMatching(search(item("a", "s")), &result), errSecInteractionNotAllowed);
    EXPECT_TRUE(result.isNull());
    // Setting success lifts the forced status rather than forcing success, since the next search
    // can still report a missing item. That search also proves that the refused add of "b" stored
    // nothing.
    Keychain::setAddStatus(errSecSuccess);
    Keychain::setCopyMatchingStatus(errSecSuccess);
    EXPECT_EQ(SecItemCopyMatching(search(item("b", "s")), &result), errSecItemNotFound);
    EXPECT_EQ(SecItemCopyMatching(search(item("a", "s")), &result), errSecSuccess);
    EXPECT_EQ(result, fnd::Value(bytes("x")));
}

}  // namespace
