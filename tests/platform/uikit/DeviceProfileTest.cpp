/*
 * Feeds JSON texts to the device profile parser and checks both what an accepted profile changes
 * and how a refused one is reported. Applying a profile writes state shared by the whole process:
 * the main screen, the current device, and the memory source and web content limit. The first test
 * therefore reads its results from those globals, and each later profile there starts from what
 * the previous one left. The second test only parses and never applies, so it looks at nothing but
 * the returned value and the error text.
 */
#include <gtest/gtest.h>

#include "foundation/MemoryInfo.h"
#include "uikit/DeviceProfile.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

TEST(DeviceProfileTest, AProfileFileReplacesTheDefaultsItNamesAndKeepsTheRest) {
    std::string error;
    auto profile = ui::DeviceProfile::fromJSON(
        R"({"screen":{"width":820,"height":1180,"scale":2},"idiom":"pad","systemVersion":"15.4",
            "safeAreaInsets":{"top":24,"bottom":20},
            "memory":{"physicalBytes":8589934592,"availableBytes":1048576,"pageSize":16384,"freePages":7}})",
        &error);
    // Stops the test here on a refusal, since the next line dereferences the result; the parser's
    // reason is printed with the failure.
    ASSERT_TRUE(profile) << error;
    profile->apply();
    EXPECT_EQ(ui::UIScreen::mainScreen().bounds(), ui::CGRectMake(0, 0, 820, 1180));
    EXPECT_EQ(ui::UIScreen::mainScreen().scale(), 2);
    // The profile names only top and bottom, so left and right must come out as 0.
    EXPECT_EQ(ui::UIWindow().safeAreaInsets(), (ui::UIEdgeInsets{24, 0, 20, 0}));
    EXPECT_EQ(ui::UIDevice::currentDevice().userInterfaceIdiom(), ui::UIUserInterfaceIdiom::Pad);
    EXPECT_EQ(ui::UIDevice::currentDevice().systemVersion(), "15.4");
    auto memory = fnd::MemoryInfo::source();
    // 8589934592 is 8 GiB, or 2 to the 33rd, so this also fails if the figure is cut to 32 bits on
    // the way.
    EXPECT_EQ(memory->physicalMemory(), 8589934592u);
    EXPECT_EQ(memory->availableToProcess(), 1048576u);
    EXPECT_EQ(memory->hostStatistics().pageSize, 16384u);
    EXPECT_EQ(memory->hostStatistics().freeCount, 7u);
    EXPECT_EQ(fnd::MemoryInfo::webContentLimit(), fnd::MemoryInfo::kDefaultWebContentLimitBytes);

    // The web content limit is the device's: given alone, the machine's figures stay.
    auto limited = ui::DeviceProfile::fromJSON(R"({"memory":{"webContentLimitBytes":268435456}})", &error);
    ASSERT_TRUE(limited) << error;
    limited->apply();
    EXPECT_EQ(fnd::MemoryInfo::webContentLimit(), 268435456u);
    // The cast yields null for any other kind of source, so this shows that the fixed figures of
    // the first profile are gone.
    EXPECT_TRUE(std::dynamic_pointer_cast<const fnd::SystemMemorySource>(fnd::MemoryInfo::source()));
    auto both = ui::DeviceProfile::fromJSON(R"({"memory":{"physicalBytes":4294967296,"webContentLimitBytes":1048576}})", &error);
    ASSERT_TRUE(both) << error;
    both->apply();
    // One mebibyte is also the smallest limit the parser takes, as the refusal of 1000 in the next
    // test shows.
    EXPECT_EQ(fnd::MemoryInfo::webContentLimit(), 1048576u);
    EXPECT_EQ(fnd::MemoryInfo::source()->physicalMemory(), 4294967296u);

    // The empty profile is a current phone with this machine's memory figures.
    auto phone = ui::DeviceProfile::fromJSON("{}", &error);
    ASSERT_TRUE(phone) << error;
    phone->apply();
    // The 820 by 1180 pad screen is still in force before this profile, so an empty one has to
    // write the defaults, not skip the members it lacks.
    EXPECT_EQ(ui::UIScreen::mainScreen().bounds(), ui::CGRectMake(0, 0, 390, 844));
    EXPECT_EQ(ui::UIScreen::mainScreen().scale(), 3);
    EXPECT_EQ(ui::UIScreen::mainScreen().safeAreaInsets(), (ui::UIEdgeInsets{47, 0, 34, 0}));
    EXPECT_EQ(ui::UIDevice::currentDevice().userInterfaceIdiom(), ui::UIUserInterfaceIdiom::Phone);
    EXPECT_TRUE(ui::UIDevice::currentDevice().isSystemVersionAtLeast(16));
    EXPECT_TRUE(std::dynamic_pointer_cast<const fnd::SystemMemorySource>(fnd::MemoryInfo::source()));
    EXPECT_GT(fnd::MemoryInfo::source()->physicalMemory(), 0u);
    EXPECT_EQ(fnd::MemoryInfo::webContentLimit(), 1536ull << 20);  // a phone's
}

TEST(DeviceProfileTest, ProfilesThatAreNotUsableAreRefusedWithTheReason) {
    struct Case {
        const char *json, *reason;
    };
    // Each reason is a fragment of the expected message. In the figures, 1.8446744073709552e19 is
    // 2 to the 64th, one more than 64 bits can hold, and 1e12 is beyond the 32-bit maximum of
    // 4294967295.
    const Case cases[] = {
        {"not json", "not valid JSON"},
        {"[1]", "must be a JSON object"},
        {R"({"screen":{"width":"wide"}})", "\"screen.width\" must be a number"},
        {R"({"screen":{"width":0}})", "\"screen.width\" must be a number of at least 1"},
        {R"({"screen":[390,844]})", "\"screen\" must be an object"},
        {R"({"idiom":"watch"})", "\"idiom\" must be"},
        {R"({"systemVersion":17})", "\"systemVersion\" must be a non-empty text"},
        {R"({"safeAreaInsets":{"top":-1}})", "\"safeAreaInsets.top\""},
        {R"({"scale":3})", "unknown member \"scale\""},
        {R"({"memory":{"freePages":1e12}})", "32 bits"},
        {R"({"memory":{"physicalBytes":true}})", "\"memory.physicalBytes\""},
        // Figures past what 64 bits hold are refused, not wrapped.
        {R"({"memory":{"physicalBytes":1e30}})", "\"memory.physicalBytes\" must be a number of at most"},
        {R"({"memory":{"availableBytes":1.8446744073709552e19}})", "\"memory.availableBytes\" must be a number of at most"},
        {R"({"memory":{"pageSize":1e12}})", "\"memory.pageSize\" must be a number of at most"},
        // The engine counts the limit in whole mebibytes: under one is no limit it can keep.
        {R"({"memory":{"webContentLimitBytes":1000}})", "\"memory.webContentLimitBytes\" must be a number of at least 1048576"},
        {R"({"memory":{"webContentLimitBytes":"1G"}})", "\"memory.webContentLimitBytes\""},
        {R"({"memory":{"webContentLimitBytes":1e300}})", "\"memory.webContentLimitBytes\" must be a number of at most"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps an earlier message from satisfying the search below.
        std::string error;
        EXPECT_FALSE(ui::DeviceProfile::fromJSON(c.json, &error)) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " -> " << error;
    }
    std::string error;
    EXPECT_FALSE(ui::DeviceProfile::fromFile("/no/such/profile.json", &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}
