/*
 * Checks how the device identifier is found, created and kept. The order of lookup is memory, user
 * defaults, keychain and then a newly made UUID, and a value found or made later in that order is
 * written to the user defaults; only a new one goes to the keychain. Each test works in a
 * temporary home and imitates a new launch by reloading the stores and dropping the value in
 * memory. Two sources of evidence need care: the trace must be cleared before the calls under
 * test, and standard output must be captured around them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <regex>

#include "HallFixture.h"
#include "foundation/AtomicFile.h"
#include "foundation/Log.h"
#include "foundation/Trace.h"
#include "foundation/UserDefaults.h"
#include "security/Keychain.h"
#include "services/PlatformUtils.h"
#include "services/UDIDUtil.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* kDefaultsKey = "swiv_udid";
// Printed to standard output when the keychain add succeeds. Tests compare the captured output as
// a whole, so an empty capture means that nothing was stored there.
constexpr const char* kKeychainSaved = "Keychain存储成功\n";

// Class, account and service together pick out the item. Searching, adding and deleting all start
// from this dictionary, so the helpers act on the same item as the code under test.
fnd::Dictionary identifierItem() {
    return {{sec::kSecClass, sec::kSecClassGenericPassword},
            {sec::kSecAttrAccount, "com.swiv.udid.account"},
            {sec::kSecAttrService, "com.swiv.udid.server"}};
}

// The data of the identifier's keychain item; null when there is none.
fnd::Value keychainData() {
    fnd::Dictionary query = identifierItem();
    query[sec::kSecReturnData] = true;
    query[sec::kSecMatchLimit] = sec::kSecMatchLimitOne;
    fnd::Value result;
    // The status is not looked at: result starts as null and stays so when nothing is found.
    sec::SecItemCopyMatching(query, &result);
    return result;
}

void putKeychainItem(const std::optional<std::string>& data) {
    // The keychain refuses a second item with the same class, account and service, so an existing
    // one has to go before the add.
    sec::SecItemDelete(identifierItem());
    fnd::Dictionary attributes = identifierItem();
    // Null leaves the data attribute out altogether, while an empty string stores data of zero
    // bytes. The tests need these as two separate cases.
    if (data) attributes[sec::kSecValueData] = fnd::Data{std::vector<uint8_t>(data->begin(), data->end())};
    ASSERT_EQ(sec::SecItemAdd(attributes), sec::errSecSuccess);
}

fnd::Value bytesOf(const std::string& s) { return fnd::Value(fnd::Data{std::vector<uint8_t>(s.begin(), s.end())}); }

// Finds a call made at any time since the trace was last cleared, the helpers' own keychain calls
// included.
bool traced(const std::string& call) { return fnd::Trace::indexOf("security.keychain: " + call) >= 0; }

// Accepts lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12. An upper-case UUID does
// not match.
bool isIdentifierForm(const std::string& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

class DeviceIdentifierTest : public ::testing::Test {
protected:
    void SetUp() override { useHome(home); }
    // A device with this home: its user defaults and keychain as stored there, and a new
    // launch (nothing held in memory).
    void useHome(const lhtest::TempDir& dir) {
        // The platform must point at the new home before the keychain is reloaded, or the reload
        // would read the previous home's items.
        lhtest::useTestPlatform(bundle.path(), dir.path());
        sec::Keychain::reload();
        UDIDUtil::shared().forgetForTesting();
        fnd::Trace::clear();
    }
    // Keeps the same home, unlike useHome(), so whatever was saved to it is found again. The trace
    // starts empty for the new launch.
    void relaunch() {
        fnd::UserDefaults::standardUserDefaults().reload();
        sec::Keychain::reload();
        UDIDUtil::shared().forgetForTesting();
        fnd::Trace::clear();
    }
    std::string storedDefault() {
        fnd::UserDefaults::standardUserDefaults().reload();  // what the file holds
        return fnd::UserDefaults::standardUserDefaults().objectForKey(kDefaultsKey).stringOr("(none)");
    }
    // These are members, so each test gets fresh directories and starts with no identifier stored.
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

TEST_F(DeviceIdentifierTest, FirstAskMakesALowerCaseIdentifierStoredInBothPlacesAndKeptAcrossLaunches) {
    testing::internal::CaptureStdout();
    std::string id = PlatformUtils::getUniq();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kKeychainSaved);
    EXPECT_TRUE(isIdentifierForm(id)) << id;
    ASSERT_EQ(id.size(), 36u);
    for (size_t hyphen : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[hyphen], '-') << id;
    // The first two groups and their hyphens take 8 + 1 + 4 + 1 = 14 characters, so index 14 is
    // the first digit of the third group, which holds the UUID version.
    EXPECT_EQ(id[14], '4') << "a random (version 4) UUID: " << id;
    EXPECT_TRUE(fnd::LogSink::contains("getUniq=" + id));
    EXPECT_EQ(keychainData(), bytesOf(id));
    EXPECT_EQ(storedDefault(), id);

    // Later asks in this launch and in later launches give the same value and write nothing.
    EXPECT_EQ(PlatformUtils::getUniq(), id);
    relaunch();
    testing::internal::CaptureStdout();
    EXPECT_EQ(PlatformUtils::getUniq(), id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // relaunch() cleared the trace, so the add made in the first launch does not count here.
    EXPECT_FALSE(traced("SecItemAdd"));

    // Another device makes another identifier.
    lhtest::TempDir otherHome{"home"};
    useHome(otherHome);
    testing::internal::CaptureStdout();
    std::string other = PlatformUtils::getUniq();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(isIdentifierForm(other)) << other;
    EXPECT_NE(other, id);
}

TEST_F(DeviceIdentifierTest, TheKeychainRestoresAnIdentifierTheUserDefaultsLostAndIsNotWritten) {
    putKeychainItem("5b0e8a0e-3c1f-4c2e-9d3a-0f8e7d6c5b4a");
    // putKeychainItem() itself deletes and adds an item. Without this line the two trace checks
    // below would find those calls.
    fnd::Trace::clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(PlatformUtils::getUniq(), "5b0e8a0e-3c1f-4c2e-9d3a-0f8e7d6c5b4a");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(traced("SecItemAdd"));
    EXPECT_FALSE(traced("SecItemDelete"));
    EXPECT_EQ(storedDefault(), "5b0e8a0e-3c1f-4c2e-9d3a-0f8e7d6c5b4a");
}

TEST_F(DeviceIdentifierTest, AStoredUserDefaultWinsAndTheKeychainIsNotRead) {
    putKeychainItem("keychain-value");
    fnd::UserDefaults::standardUserDefaults().setObject(kDefaultsKey, fnd::Value("defaults-value"));
    fnd::Trace::clear();
    EXPECT_EQ(PlatformUtils::getUniq(), "defaults-value");
    // This has to come before keychainData(), which searches the keychain itself.
    EXPECT_TRUE(fnd::Trace::events().empty());
    EXPECT_EQ(keychainData(), bytesOf("keychain-value"));
}

TEST_F(DeviceIdentifierTest, AnUnusableUserDefaultFallsThroughToTheKeychain) {
    // An empty text would otherwise be handed out as the identifier for good.
    for (const fnd::Value& stored : {fnd::Value(""), fnd::Value(int64_t{42}), fnd::Value(fnd::Array{fnd::Value("x")})}) {
        // The identifier found in the previous round is still in memory and would be returned
        // without a look at either store.
        relaunch();
        putKeychainItem("kept-id");
        fnd::UserDefaults::standardUserDefaults().setObject(kDefaultsKey, stored);
        EXPECT_EQ(PlatformUtils::getUniq(), "kept-id") << stored.description();
        EXPECT_EQ(storedDefault(), "kept-id") << stored.description();
    }
}

TEST_F(DeviceIdentifierTest, AnUnusableKeychainItemLeadsToANewIdentifierThatReplacesIt) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // Each function prepares one kind of unusable item. In the last case the item holds a usable
    // text but the search is refused, so it is replaced as well. The explicit length 3 fixes the
    // number of raw bytes; 0xff cannot occur in UTF-8.
    const Case cases[] = {
        {"no item", [] { sec::SecItemDelete(identifierItem()); }},
        {"item without data", [] { putKeychainItem(std::nullopt); }},
        {"empty data", [] { putKeychainItem(std::string()); }},
        {"data that are not UTF-8", [] { putKeychainItem(std::string("\xff\xfe\x80", 3)); }},
        {"search fails", [] {
             putKeychainItem("kept-id");
             sec::Keychain::setCopyMatchingStatus(sec::errSecInteractionNotAllowed);
         }},
    };
    for (const auto& c : cases) {
        relaunch();
        // The previous case left its new identifier in the user defaults, which would be used
        // before the keychain is asked.
        fnd::UserDefaults::standardUserDefaults().removeObjectForKey(kDefaultsKey);
        c.arrange();
        testing::internal::CaptureStdout();
        std::string id = PlatformUtils::getUniq();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kKeychainSaved) << c.what;
        EXPECT_TRUE(isIdentifierForm(id)) << c.what << ": " << id;
        // The search has to work again before keychainData() can show what was stored.
        sec::Keychain::setCopyMatchingStatus(sec::errSecSuccess);
        EXPECT_EQ(keychainData(), bytesOf(id)) << c.what;
        EXPECT_EQ(storedDefault(), id) << c.what;
    }
}

TEST_F(DeviceIdentifierTest, AFailedKeychainAddIsSilentAndTheIdentifierIsStillKept) {
    sec::Keychain::setAddStatus(sec::errSecInteractionNotAllowed);
    testing::internal::CaptureStdout();
    std::string id = PlatformUtils::getUniq();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(isIdentifierForm(id)) << id;
    // The second ask returns the same value although the keychain holds nothing.
    EXPECT_EQ(PlatformUtils::getUniq(), id);
    EXPECT_EQ(storedDefault(), id);
    sec::Keychain::setAddStatus(sec::errSecSuccess);
    // The add was refused, so the user defaults are the only store that has the identifier.
    EXPECT_TRUE(keychainData().isNull());
}

}  // namespace

using servicestest::HallTest;

TEST_F(HallTest, TheScriptsReadTheDeviceIdentifierAsAString) {
    launchHall();
    sec::Keychain::reload();
    // Drops any identifier held in memory from before, so that the first script call below has to
    // look it up.
    UDIDUtil::shared().forgetForTesting();
    testing::internal::CaptureStdout();
    std::string first = utils("getUniq");
    testing::internal::GetCapturedStdout();
    // The bridge returns the identifier as a quoted string, 38 characters for 36. The next line
    // subtracts 2 from the unsigned size, which would wrap round on a shorter text.
    ASSERT_GE(first.size(), 2u);
    EXPECT_TRUE(isIdentifierForm(first.substr(1, first.size() - 2))) << first;
    EXPECT_EQ(utils("getUniq"), first);
    // The method takes no argument; with one supplied, the scripts get undefined and not the
    // identifier.
    EXPECT_EQ(utils("getUniq", "'extra'"), "undefined");
}

TEST_F(DeviceIdentifierTest, AKeychainThatCannotBeWrittenClaimsNothingAndLosingBothStoresIsSaidOnce) {
    // A full disk is imitated for file writes, which stops the keychain and the user defaults
    // alike.
    fnd::AtomicFile::failAt(fnd::AtomicFile::Step::Write, ENOSPC);
    testing::internal::CaptureStdout();
    std::string id = PlatformUtils::getUniq();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(isIdentifierForm(id)) << id;
    EXPECT_EQ(PlatformUtils::getUniq(), id);  // kept in memory for this launch
    const auto lines = fnd::LogSink::captured();
    // The identifier was asked for twice, but the loss is logged once, because the second ask is
    // answered from memory.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("neither the keychain nor the user defaults could keep the device identifier") !=
                                       std::string::npos;
                            }),
              1);
    // Writing works again from here. The relaunch then reads what is really in the files, and
    // neither store has an identifier.
    fnd::AtomicFile::reset();
    relaunch();
    EXPECT_TRUE(keychainData().isNull());
    EXPECT_EQ(storedDefault(), "(none)");
}
