/*
 * Checks which hosts PlatformUtils reports as proxied, given the list from setFrontDomains() and
 * the "useVell" value in the bundle's Info.plist. A test writes the plist through useVell(), sets
 * a list as JSON text and asks checkVellDomains(), comparing both the answer and the log line. The
 * list is shared by the whole process, so it outlives a test and is emptied in TearDown(). The
 * last test replaces it while worker threads read it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Runtime.h"
#include "services/PlatformUtils.h"
#include "support/TestSupport.h"

namespace {

class ProxiedHostsTest : public ::testing::Test {
protected:
    // Writes a new Info.plist and points the platform at its bundle; an empty optional leaves the
    // key out. The log is cleared last, so lines from this step do not count in a test.
    void useVell(const std::optional<fnd::Value>& value) {
        fnd::Dictionary info{{"CFBundleIdentifier", "com.example.hall"}};
        if (value) info["useVell"] = *value;
        lhtest::writeInfoPlist(bundle.path(), fnd::Value(info));
        lhtest::useTestPlatform(bundle.path(), home.path());
        fnd::LogSink::clearCaptured();
    }
    void TearDown() override { PlatformUtils::setFrontDomains("[]"); }
    lhtest::TempDir bundle{"bundle"}, home{"home"};
};

// Hosts are compared whole and with case, so a subdomain, a parent domain or an added port does
// not match.
TEST_F(ProxiedHostsTest, OnlyAListedHostExactlyAsWrittenIsProxiedAndOnlyWithUseVellOne) {
    useVell(fnd::Value("1"));
    PlatformUtils::setFrontDomains(R"(["api.hall.test", "127.0.0.2"])");
    struct Case {
        const char* host;
        bool proxied;
    } cases[] = {
        {"api.hall.test", true}, {"127.0.0.2", true},        {"API.hall.test", false}, {"x.api.hall.test", false},
        {"hall.test", false},    {"api.hall.test:443", false}, {"", false},            {"other.test", false},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(PlatformUtils::checkVellDomains(c.host), c.proxied) << c.host;
        // A log line is written only for a proxied host. For the empty host the search text is
        // just "useVell: ", so that case proves that no such line was written at all.
        EXPECT_EQ(fnd::LogSink::contains(std::string("useVell: ") + c.host), c.proxied) << c.host;
    }
    // The listed host stays in place, so each refusal comes from the value alone; the number 1 is
    // not the text "1".
    for (const auto& value : {std::optional<fnd::Value>("0"), std::optional<fnd::Value>("true"),
                              std::optional<fnd::Value>(int64_t{1}), std::optional<fnd::Value>()}) {
        useVell(value);
        EXPECT_FALSE(PlatformUtils::checkVellDomains("api.hall.test"));
    }
}

TEST_F(ProxiedHostsTest, BadInputLeavesTheListAsItWasWithALogLine) {
    useVell(fnd::Value("1"));
    PlatformUtils::setFrontDomains(R"(["a.test"])");
    struct Case {
        const char* json;
        const char* logged;  // null: no log line
    } cases[] = {
        {"[", "Error parsing JSON: "},
        {"not json", "Error parsing JSON: "},
        {R"({"a.test": 1})", "setFrontDomains: not an array of host names: "},
        {R"(["b.test", 3])", "setFrontDomains: not an array of host names: "},
        {"\"b.test\"", "setFrontDomains: not an array of host names: "},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        fnd::LogSink::clearCaptured();
        PlatformUtils::setFrontDomains(c.json);
        EXPECT_TRUE(PlatformUtils::checkVellDomains("a.test")) << c.json;
        EXPECT_FALSE(PlatformUtils::checkVellDomains("b.test")) << c.json;
        if (c.logged) {
            EXPECT_TRUE(fnd::LogSink::contains(c.logged)) << c.json;
        } else {
            EXPECT_EQ(fnd::LogSink::captured().size(), 1u);  // only the "useVell: a.test" line
        }
    }
    PlatformUtils::setFrontDomains(R"(["b.test"])");  // replaced whole, not merged
    EXPECT_FALSE(PlatformUtils::checkVellDomains("a.test"));
    EXPECT_TRUE(PlatformUtils::checkVellDomains("b.test"));
    PlatformUtils::setFrontDomains("[]");
    EXPECT_FALSE(PlatformUtils::checkVellDomains("b.test"));
}

// The scripts find these operations by class and selector name, so renaming either one breaks the
// lookup.
TEST_F(ProxiedHostsTest, ScriptsReachBothOperationsByName) {
    useVell(fnd::Value("1"));
    objc::ClassMethod set, check;
    ASSERT_TRUE(objc::Registry::shared().findClassMethod("PlatformUtils", "setFrontDomains:", &set));
    ASSERT_TRUE(objc::Registry::shared().findClassMethod("PlatformUtils", "checkVellDomains:", &check));
    EXPECT_EQ(check.result, objc::Type::Bool);
    objc::Arg list;
    list.type = objc::Type::Object;
    list.object = fnd::Value(R"(["c.test"])");
    set.invoke({list});
    objc::Arg host;
    host.type = objc::Type::Object;
    host.object = fnd::Value("c.test");
    EXPECT_TRUE(check.invoke({host}).b);
}

TEST_F(ProxiedHostsTest, TestsOnWorkerThreadsRaceTheScriptsReplacingTheListSafely) {
    // Run under the address and thread sanitizers, a list released while a test reads it shows.
    useVell(fnd::Value("1"));
    PlatformUtils::setFrontDomains(R"(["a.test", "b.test"])");
    std::atomic<bool> stop{false};
    // Counts finished checks, so the test does not stop before the workers have made at least 100
    // of them.
    std::atomic<int> answers{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (!stop) {
                PlatformUtils::checkVellDomains("a.test");
                answers++;
            }
        });
    }
    // The last round has i = 1999, which is odd, so the list with "a.test" and "b.test" is the one
    // left for the final checks.
    for (int i = 0; i < 2000; ++i) PlatformUtils::setFrontDomains(i % 2 ? R"(["a.test", "b.test"])" : R"(["c.test"])");
    while (answers.load() < 100) std::this_thread::yield();
    stop = true;
    // The threads hold references to stop and answers, so they must end before those locals do.
    for (auto& w : workers) w.join();
    EXPECT_TRUE(PlatformUtils::checkVellDomains("b.test"));  // the last list set
    EXPECT_FALSE(PlatformUtils::checkVellDomains("c.test"));
}

}  // namespace
