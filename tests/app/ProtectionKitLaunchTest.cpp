/*
 * Launches the application with different useVell values in the bundle and checks whether the
 * protection kit starts, and in which order. The parameterized test writes the bundle, launches,
 * and reads the outcome from the kit's testing hooks, the domain checker held by
 * HttpAsynConnection and the positions of entries in the trace. A second test calls the launched
 * delegate's proxy callback directly, then looks for the result in the log and in SessionManager.
 */
#include <gtest/gtest.h>

#include "LaunchFixture.h"
#include "SessionManager.h"
#include "app/AppDelegate.h"
#include "cocos/network/HttpAsynConnection.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Trace.h"
#include "kits/protection/ProtectionKit.h"

using launchtest::LaunchTest;

struct UseVellCase {
    const char* name;
    // With nullopt the key is left out of the bundle altogether, which is a different case from a
    // key holding an empty string.
    std::optional<fnd::Value> useVell;
    bool started;
};

// Googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const UseVellCase& c, std::ostream* os) { *os << c.name; }

class UseVellLaunchTest : public LaunchTest, public ::testing::WithParamInterface<UseVellCase> {};

TEST_P(UseVellLaunchTest, KitStartsBeforeTheWindowOnlyForTheTextOne) {
    const UseVellCase& c = GetParam();
    fnd::Dictionary extra;
    if (c.useVell) extra["useVell"] = *c.useVell;
    writeBundle(extra);
    // Must come before launch(), because the launch itself is what starts the kit.
    protection::ProtectionKitTesting::setRunsProxy(false);
    launch();
    EXPECT_EQ(protection::ProtectionKitTesting::started(), c.started);
    EXPECT_EQ(HttpAsynConnection::vellDomain() != nullptr, c.started);
    // The refused cases leave no kit entries to put in order, so the rest applies to the started
    // case alone.
    if (!c.started) return;
    // Factory, delegate, start; then the application delegate checks the engine's domains.
    int make = fnd::Trace::indexOf("kit.protection: make configuration");
    int delegate = fnd::Trace::indexOf("kit.protection: set delegate");
    int start = fnd::Trace::indexOf("kit.protection: start");
    // A found entry has an index of at least 0, so the two strict comparisons that follow also
    // prove that the delegate and start entries exist.
    ASSERT_GE(make, 0);
    EXPECT_LT(make, delegate);
    EXPECT_LT(delegate, start);
    EXPECT_EQ(HttpAsynConnection::vellDomain(), std::static_pointer_cast<VellDelegate>(AppDelegate::shared()));
    EXPECT_EQ(protection::ProtectionKitTesting::delegate(),
              std::static_pointer_cast<ProtectionKitDelegate>(AppDelegate::shared()));
    // The kit was started before the window was made, and the domain checker set with it.
    int window = fnd::Trace::indexOf("uikit: window made");
    ASSERT_GE(window, 0);
    EXPECT_LT(start, window);
    EXPECT_EQ(launchtest::marks().front(), "plugin:launch");
}

INSTANTIATE_TEST_SUITE_P(UseVell, UseVellLaunchTest,
                         ::testing::Values(UseVellCase{"one", fnd::Value("1"), true},
                                           UseVellCase{"zero", fnd::Value("0"), false},
                                           UseVellCase{"true", fnd::Value("true"), false},
                                           UseVellCase{"empty", fnd::Value(""), false},
                                           UseVellCase{"number", fnd::Value(int64_t{1}), false},
                                           UseVellCase{"absent", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, ProxyReportsAreLoggedAndHandedToTheSessionManager) {
    writeBundle({{"useVell", "1"}});
    protection::ProtectionKitTesting::setRunsProxy(false);
    launch();
    auto app = AppDelegate::shared();
    app->vellProxyEnable(true, 3, "127.0.0.1", 8080, 8081, 8082);
    EXPECT_TRUE(fnd::LogSink::contains(
        "[QH][Lanternhall] vellProxyEnable msg = proxy Open reason:3 proxyIp:127.0.0.1 proxyPort:8080 sourcePort:8081 bypassPort:8082"));
    auto info = SessionManager::sharedManager()->proxyInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->enabled);
    EXPECT_EQ(info->proxyIp, "127.0.0.1");
    EXPECT_EQ(info->proxyPort, 8080);
    EXPECT_EQ(info->sourcePort, 8081);
    EXPECT_EQ(info->bypassPort, 8082);

    // Same address and ports with the flag turned round: the record has to stay present while its
    // enabled field becomes false.
    app->vellProxyEnable(false, 7, "127.0.0.1", 8080, 8081, 8082);
    EXPECT_TRUE(fnd::LogSink::contains("vellProxyEnable msg = proxy Close reason:7"));
    ASSERT_TRUE(SessionManager::sharedManager()->proxyInfo());
    EXPECT_FALSE(SessionManager::sharedManager()->proxyInfo()->enabled);
}
