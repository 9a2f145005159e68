/*
 * Drives the shared application object through its link calls and checks what it answers and what
 * it logs. The object is one for the whole process, so each test calls reset() before it sets
 * openableSchemes; otherwise schemes and logs of the test before would show through. Completions
 * come through the run loop, which the second test serves by hand with drain().
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/URL.h"
#include "uikit/UIApplication.h"

namespace {
// Dereferences the result unchecked, so the text must be one that URLWithString accepts.
fnd::URL url(const std::string& text) { return *fnd::URL::URLWithString(text); }
}  // namespace

TEST(UIApplicationTest, OnlyLinksWhoseSchemeAnInstalledAppTakesCanBeOpenedWhateverTheirCase) {
    auto& app = ui::UIApplication::sharedApplication();
    app.reset();
    app.openableSchemes = {"weixin", "mqq"};
    struct Case {
        const char* link;
        bool can;
    };
    const Case cases[] = {
        {"weixin://", true}, {"WeiXin://dl", true}, {"mqq://im/chat?uin=1", true}, {"weixinx://", false},
        {"alipays://", false}, {"weixin", false}, {"//weixin", false}, {"1weixin://", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app.canOpenURL(url(c.link)), c.can) << c.link;
    // Refused queries are logged too, with the text as given: entry 1 keeps its capitals though
    // the match ignored them. The ASSERT guards the index below.
    ASSERT_EQ(app.canOpenURLQueries().size(), std::size(cases));
    EXPECT_EQ(app.canOpenURLQueries()[1], "WeiXin://dl");
    EXPECT_TRUE(app.openURLRequests().empty());
}

TEST(UIApplicationTest, OpeningRecordsTheLinkAndTellsTheCompletionOnTheMainQueueWhetherAnAppTookIt) {
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::RunLoopTestEnvironment().setClock(clock);
    auto& app = ui::UIApplication::sharedApplication();
    app.reset();
    app.openableSchemes = {"https"};
    std::optional<bool> taken, refused;
    app.openURL(url("https://hall.test/help"), fnd::Value(fnd::Dictionary{}), [&](bool ok) { taken = ok; });
    app.openURL(url("ftp://hall.test"), fnd::Value(fnd::Dictionary{{"k", "v"}}), [&](bool ok) { refused = ok; });
    app.openURL(url("https://hall.test/no-completion"), fnd::Value(fnd::Dictionary{}));
    // Not before the main queue runs.
    EXPECT_FALSE(taken || refused);
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(taken, std::optional<bool>(true));
    EXPECT_EQ(refused, std::optional<bool>(false));

    const auto& requests = app.openURLRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url, "https://hall.test/help");
    EXPECT_TRUE(requests[0].opened);
    EXPECT_EQ(requests[1].url, "ftp://hall.test");
    EXPECT_FALSE(requests[1].opened);
    // The options of a refused link are kept as well.
    EXPECT_EQ(requests[1].options, fnd::Value(fnd::Dictionary{{"k", "v"}}));
    EXPECT_TRUE(requests[2].opened);
    // Opening a link leaves no entry among the queries.
    EXPECT_TRUE(app.canOpenURLQueries().empty());

    app.reset();
    EXPECT_TRUE(app.openURLRequests().empty());
    EXPECT_TRUE(app.openableSchemes.empty());
}
