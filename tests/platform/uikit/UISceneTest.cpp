/*
 * Checks the window scene's geometry requests, which are available only when the device reports
 * system version 16 or later. A request carries a mask of orientations; the scene records it, then
 * either turns the interface or calls the error handler. The test needs the shared application to
 * start with one connected scene, no delegate and no recorded requests.
 */
#include <gtest/gtest.h>

#include "uikit/UIApplication.h"
#include "uikit/UIDevice.h"
#include "uikit/UIScene.h"

TEST(UISceneTest, GeometryRequestsExistFromSixteenAndTurnTheInterfaceWithinWhatIsSupported) {
    auto& app = ui::UIApplication::sharedApplication();
    auto& device = ui::UIDevice::currentDevice();
    auto scenes = app.connectedScenes();
    ASSERT_EQ(scenes.size(), 1u);
    auto scene = std::dynamic_pointer_cast<ui::UIWindowScene>(scenes[0]);
    ASSERT_TRUE(scene);

    device.setSystemVersion("15.8");
    // Below 16 the preferences cannot be made, so the dereferences further down depend on the
    // version being raised first.
    EXPECT_FALSE(ui::UIWindowSceneGeometryPreferencesIOS::initWithInterfaceOrientations(16));
    EXPECT_FALSE(scene->respondsToGeometryRequests());
    device.setSystemVersion("16.1");
    ASSERT_TRUE(scene->respondsToGeometryRequests());

    struct Case {
        int64_t mask;
        int64_t interface;
        bool refused;
    };
    // Without a delegate every orientation is supported.
    const Case cases[] = {{16, 4, false}, {24, 4, false}, {8, 3, false}, {2, 1, false}, {0, 1, true}};
    // The rows share one scene. Mask 16 (1 << 4) turns to 4, 24 allows 3 and 4 and the interface
    // remains 4, 8 gives 3 and 2 gives 1. Mask 0 names no orientation, so it is refused and 1
    // remains.
    for (const auto& c : cases) {
        // Empty unless the handler runs, which has to happen inside the call.
        std::string error;
        scene->requestGeometryUpdateWithPreferences(*ui::UIWindowSceneGeometryPreferencesIOS::initWithInterfaceOrientations(c.mask),
                                                    [&](const std::string& e) { error = e; });
        EXPECT_EQ(scene->interfaceOrientation(), c.interface) << c.mask;
        EXPECT_EQ(!error.empty(), c.refused) << c.mask;
    }
    // Forces a refusal of mask 16, which the first row accepted.
    scene->refuseWith = "refused by the test";
    std::string error;
    scene->requestGeometryUpdateWithPreferences(*ui::UIWindowSceneGeometryPreferencesIOS::initWithInterfaceOrientations(16),
                                                [&](const std::string& e) { error = e; });
    EXPECT_EQ(error, "refused by the test");
    EXPECT_EQ(scene->interfaceOrientation(), 1);
    // Refused requests are listed as well: the 0 and the last 16.
    EXPECT_EQ(scene->geometryRequests, (std::vector<int64_t>{16, 24, 8, 2, 0, 16}));
    app.setSceneConnected(false);
    EXPECT_TRUE(app.connectedScenes().empty());
}
