/*
 * Drives the share request from its JSON text to the activity sheet that appears, and checks which
 * items the sheet carries and which controller presents it. Requests go in either directly through
 * PlatformUtils or through the script bridge, and the result is read back from the presenting
 * controller's presentedViewController. Presentation state lives on the shared root controller, so
 * each scenario must dismiss what it showed before the next one starts.
 */
#include <gtest/gtest.h>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Log.h"
#include "services/PlatformUtils.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UINavigationController.h"

using servicestest::HallTest;

namespace {
class ShareTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        // Written as a real file, because a path with no file behind it yields no image item.
        picture = bundle.write("shots/shot.png", "png");
        launchHall();
        root = AppDelegate::shared()->viewController();
    }
    // The sheet shown over the controller, if any.
    std::shared_ptr<ui::UIActivityViewController> sheetOn(const std::shared_ptr<ui::UIViewController>& vc) {
        // Null both when nothing is presented and when the presented controller is of another
        // type, so a true result proves that a share sheet is there.
        return std::dynamic_pointer_cast<ui::UIActivityViewController>(vc->presentedViewController());
    }
    std::string picture;
    std::shared_ptr<ViewController> root;
};

// Flattens the items into one string in sheet order, so a single comparison covers kind, content
// and order; a sheet without items gives an empty string.
std::string kinds(const ui::UIActivityViewController& sheet) {
    std::string out;
    for (const auto& item : sheet.activityItems()) {
        switch (item.kind) {
            case ui::ActivityItem::Kind::Text: out += "text:" + item.text + ";"; break;
            case ui::ActivityItem::Kind::Image: out += "image:" + item.image->path() + ";"; break;
            case ui::ActivityItem::Kind::Link: out += "link:" + item.url->absoluteString() + ";"; break;
        }
    }
    return out;
}
}  // namespace

TEST_F(ShareTest, RequestsBecomeTheTextPictureAndLinkItemsInThatOrder) {
    struct Case {
        std::string request, items;
    };
    // The key order differs between rows while the expected order stays text, image, link. Content
    // that is not a link is dropped without affecting the title.
    const Case cases[] = {
        {R"({"title":"Join me","content":"https://hall.test/i?c=1","path":""})", "text:Join me;link:https://hall.test/i?c=1;"},
        {R"({"content":"https://hall.test","path":")" + picture + R"(","title":"T"})",
         "text:T;image:" + picture + ";link:https://hall.test;"},
        {R"({"title":"T","content":"not a link"})", "text:T;"},
        {R"({"title":"T","content":""})", "text:T;"},
        {R"({"path":"/no/such/file.png"})", ""},
        {R"({})", ""},
        {"not json", ""},  // read as nothing: the sheet comes up empty
    };
    for (const auto& c : cases) {
        PlatformUtils::clickShare(c.request);
        auto sheet = sheetOn(root);
        ASSERT_TRUE(sheet) << c.request;
        EXPECT_EQ(kinds(*sheet), c.items) << c.request;
        EXPECT_EQ(sheet->excludedActivityTypes,
                  (std::vector<std::string>{ui::UIActivityTypePrint, ui::UIActivityTypeMessage, ui::UIActivityTypeMail,
                                            ui::UIActivityTypeAddToReadingList, ui::UIActivityTypeOpenInIBooks,
                                            ui::UIActivityTypeCopyToPasteboard, ui::UIActivityTypeAssignToContact,
                                            ui::UIActivityTypeSaveToCameraRoll}));
        EXPECT_TRUE(root->lastPresentationAnimated);
        EXPECT_TRUE(sheet->completionWithItemsHandler);
        // Without this the root would still hold the old sheet, and the next round could check
        // that one instead of its own.
        root->dismissViewControllerAnimated(false);
    }
}

// Text that fails to parse still opens an empty sheet, as the test above shows; valid JSON of the
// wrong shape must open none. One wrongly typed member is enough to refuse the whole request, even
// beside a good title.
TEST_F(ShareTest, JsonThatIsNotAnObjectOrHasMembersOfTheWrongKindIsRefusedWithALogLine) {
    const char* refused[] = {"[1,2]", "\"text\"", "42", R"({"title":5})", R"({"content":["https://a.test"]})",
                             R"({"title":"T","path":{"p":1}})"};
    for (const char* request : refused) {
        // Each round needs its own log line; one left by the previous request would satisfy the
        // check below.
        fnd::LogSink::clearCaptured();
        utils("clickShare:", "'" + std::string(request) + "'");
        EXPECT_FALSE(root->presentedViewController()) << request;
        EXPECT_TRUE(fnd::LogSink::contains("clickShare:")) << request;
    }
}

TEST_F(ShareTest, TheSheetGoesOverTheTopVisibleController) {
    // Over a presented container.
    auto container = std::make_shared<ui::UIViewController>();
    root->presentViewController(container, false);
    utils("clickShare:", R"('{"title":"T"}')");
    EXPECT_TRUE(sheetOn(container));
    root->dismissViewControllerAnimated(false);

    // Over the visible controller of a presented navigation controller, and of a tab inside it.
    auto nav = std::make_shared<ui::UINavigationController>();
    auto first = std::make_shared<ui::UIViewController>();
    auto tabs = std::make_shared<ui::UITabBarController>();
    auto tab0 = std::make_shared<ui::UIViewController>(), tab1 = std::make_shared<ui::UIViewController>();
    tabs->viewControllers = {tab0, tab1};
    tabs->selectedIndex = 1;
    // The last controller of the stack is the visible one, here the tab controller, whose selected
    // index 1 leads on to tab1.
    nav->viewControllers = {first, tabs};
    root->presentViewController(nav, false);
    utils("clickShare:", R"('{"title":"T"}')");
    EXPECT_TRUE(sheetOn(tab1));
    EXPECT_FALSE(sheetOn(nav));
    // Removes just the sheet; the navigation controller stays presented for the next step.
    tab1->dismissViewControllerAnimated(false);

    // A controller presented by the navigation controller wins over its visible one.
    auto over = std::make_shared<ui::UIViewController>();
    nav->presentViewController(over, false);
    utils("clickShare:", R"('{"title":"T"}')");
    EXPECT_TRUE(sheetOn(over));
    // Unwinds from the inside out: first what the navigation controller presented, then the
    // navigation controller itself.
    nav->dismissViewControllerAnimated(false);
    root->dismissViewControllerAnimated(false);

    // A navigation controller with nothing visible: no sheet anywhere.
    auto empty = std::make_shared<ui::UINavigationController>();
    root->presentViewController(empty, false);
    utils("clickShare:", R"('{"title":"T"}')");
    EXPECT_FALSE(empty->presentedViewController());
    // The lookup itself yields null here instead of falling back to the root, which is why no
    // sheet was shown.
    EXPECT_EQ(PlatformUtils::jsd_findVisibleViewController(), nullptr);
}
