/*
 * Checks the two picture paths of PlatformUtils with a fake action sheet, picker, photo library
 * and album. Picking goes from the sheet to a picker presented on the root controller, then
 * through a 600 by 600 canvas into a file in Documents, whose path goes to the scripts as
 * onPickedImage. Saving reads a picture file, hands it to the album and shows an alert, and a
 * success also sends onSavedImage; a second entry asks for photo access first. Much of this
 * happens later on the main run loop, so the tests advance or drain it between acting and
 * checking. The fakes hold global state and are reset around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "HallFixture.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "foundation/Environment.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "photos/Bitmap.h"
#include "photos/CGImageSource.h"
#include "photos/PhotoAlbum.h"
#include "photos/UIActionSheet.h"
#include "photos/UIImagePickerController.h"
#include "services/PlatformUtils.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"

using servicestest::HallTest;

namespace {
constexpr photos::RGBA kRed{255, 0, 0, 255};

class PhotosTest : public HallTest {
protected:
    void SetUp() override {
        HallTest::SetUp();
        photos::UIActionSheet::resetForTesting();
        photos::PHPhotoLibrary::resetForTesting();
        photos::SavedPhotosAlbum::resetForTesting();
        launchHall();
        // The root controller exists only after the launch. It is kept because it presents the
        // picker and the alerts that the tests look at and dismiss.
        root = AppDelegate::shared()->viewController();
        // Each text shows its key, so the tests see which text went where.
        PlatformUtils::selectLangI18nstr(
            objc::Id(std::string("en")),
            objc::Id(std::string(R"({"pick_file_source":"T:source","pick_cancel":"T:cancel","pick_local_photo":"T:photo",)"
                                 R"("tip_title":"T:tip","save_img_fail_guide":"T:guide","setting":"T:setting",)"
                                 R"("save_img_fail":"T:fail","save_img_ok":"T:ok"})")));
        // Records the object of every changeRotate notification, so that a test can check both how
        // many turns were asked for and which ones.
        rotateObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            "changeRotate", [this](const fnd::Notification& n) { rotations.push_back(n.object); });
        scriptsReady();
    }
    void TearDown() override {
        // The observer's lambda captures this fixture, so it must be gone before the fixture is
        // destroyed.
        fnd::NotificationCenter::defaultCenter().removeObserver(rotateObserver);
        photos::PHPhotoLibrary::resetForTesting();
        photos::UIActionSheet::resetForTesting();
        HallTest::TearDown();
    }
    // Gives null both when nothing is presented and when the presented controller is not a picker.
    std::shared_ptr<photos::UIImagePickerController> picker() {
        return std::dynamic_pointer_cast<photos::UIImagePickerController>(root->presentedViewController());
    }
    // The sheet's photo-library button, then the picker on the root.
    std::shared_ptr<photos::UIImagePickerController> openPicker() {
        utils("pickImage");
        auto sheets = photos::UIActionSheet::visibleSheets();
        // ASSERT macros need a void function, so the check here does not stop the helper; the test
        // for an empty list keeps sheets[0] from being read out of range.
        EXPECT_EQ(sheets.size(), 1u);
        if (sheets.empty()) return nullptr;
        EXPECT_TRUE(sheets[0]->clickButtonAtIndex(0));
        return picker();
    }
    std::vector<std::string> documents() {
        return fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(fnd::Environment::documentsPath());
    }
    // Writes a plain red JPEG into Documents and gives its path, as a source for the album tests.
    std::string writePictureFile(int width, int height) {
        std::string path = fnd::Environment::documentsPath() + "/album-source.jpg";
        fnd::FileManager::defaultManager().writeAtomically(
            path, photos::UIImageJPEGRepresentation(photos::Bitmap(width, height, kRed), 1.0));
        return path;
    }
    std::shared_ptr<ViewController> root;
    std::vector<fnd::Value> rotations;
    fnd::NotificationCenter::Token rotateObserver{};
};

// JPEG is lossy, so a stored picture cannot be compared with kRed exactly; these two leave room
// for small shifts in the colours.
bool reddish(photos::RGBA c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool dark(photos::RGBA c) { return c.r < 40 && c.g < 40 && c.b < 40; }

}  // namespace

TEST_F(PhotosTest, PicturesAreFittedIntoTheCanvasUncroppedWithClearMargins) {
    struct Case {
        int w, h;
        ui::CGRect drawn;
    };
    // The scale is the smaller of 600/w and 600/h, and the rest is split evenly. For 1200x800 it
    // is 0.5, which gives 600x400 with a top margin of (600 - 400) / 2 = 100. For 60x600 it is 1,
    // which gives a left margin of (600 - 60) / 2 = 270.
    const Case cases[] = {
        {1200, 800, ui::CGRectMake(0, 100, 600, 400)},
        {800, 1200, ui::CGRectMake(100, 0, 400, 600)},
        {500, 500, ui::CGRectMake(0, 0, 600, 600)},
        {300, 200, ui::CGRectMake(0, 100, 600, 400)},  // scaled up
        {60, 600, ui::CGRectMake(270, 0, 60, 600)},
    };
    auto utilsInstance = PlatformUtils::getInstance();
    for (const auto& c : cases) {
        auto canvas = utilsInstance->thumbnailWithImageWithoutScaleSize(std::make_shared<photos::Bitmap>(c.w, c.h, kRed), 600, 600);
        ASSERT_TRUE(canvas);
        ASSERT_EQ(canvas->width(), 600);
        ASSERT_EQ(canvas->height(), 600);
        const int x0 = int(c.drawn.origin.x), y0 = int(c.drawn.origin.y);
        // x1 and y1 lie just past the picture: the last drawn pixel is at x1 - 1, y1 - 1, and the
        // pixel at x1 or y1 already belongs to the margin.
        const int x1 = x0 + int(c.drawn.width()), y1 = y0 + int(c.drawn.height());
        for (auto [x, y] : std::vector<std::pair<int, int>>{{x0, y0}, {x1 - 1, y1 - 1}, {(x0 + x1) / 2, (y0 + y1) / 2}})
            EXPECT_EQ(canvas->pixel(x, y), kRed) << c.w << "x" << c.h << " at " << x << "," << y;
        // Each margin is probed one pixel outside the picture, halfway along the canvas. The
        // conditions skip a side where the picture touches the canvas edge, since that pixel would
        // lie outside the canvas.
        if (y0 > 0) {
            EXPECT_EQ(canvas->pixel(300, y0 - 1), photos::RGBA{}) << c.w << "x" << c.h;
        }
        if (y1 < 600) {
            EXPECT_EQ(canvas->pixel(300, y1), photos::RGBA{}) << c.w << "x" << c.h;
        }
        if (x0 > 0) {
            EXPECT_EQ(canvas->pixel(x0 - 1, 300), photos::RGBA{}) << c.w << "x" << c.h;
        }
        if (x1 < 600) {
            EXPECT_EQ(canvas->pixel(x1, 300), photos::RGBA{}) << c.w << "x" << c.h;
        }
    }
    // Without a picture there is no canvas at all, unlike a picture of size zero, which gives an
    // empty one.
    EXPECT_FALSE(utilsInstance->thumbnailWithImageWithoutScaleSize(nullptr, 600, 600));
}

TEST_F(PhotosTest, PickingAPictureStoresItHalfASecondLaterAsA600SquareJpegAndSendsItsPath) {
    utils("pickImage");
    auto sheets = photos::UIActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), "T:source");
    EXPECT_EQ(sheets[0]->cancelButtonTitle(), "T:cancel");
    EXPECT_EQ(sheets[0]->otherButtonTitles(), std::vector<std::string>{"T:photo"});
    EXPECT_EQ(sheets[0]->tag, 0);
    EXPECT_EQ(sheets[0]->shownIn(), root->view());
    ASSERT_TRUE(sheets[0]->clickButtonAtIndex(0));
    EXPECT_TRUE(fnd::LogSink::contains("buttonIndex = [0]"));
    auto shown = picker();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->modalPresentationStyle, photos::UIModalPresentationStyle::Popover);
    EXPECT_EQ(shown->sourceType, photos::UIImagePickerControllerSourceType::PhotoLibrary);
    EXPECT_FALSE(shown->allowsEditing);
    EXPECT_TRUE(root->lastPresentationAnimated);

    // Taken right before the pick, so the new file can be found by comparison; its name is random
    // and cannot be known beforehand.
    auto before = documents();
    ASSERT_TRUE(shown->pick({photos::kUTTypeImage, std::make_shared<photos::Bitmap>(1200, 800, kRed)}));
    EXPECT_FALSE(root->presentedViewController());  // closing while the picture waits
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0], fnd::Value(std::string("1")));
    // 0.45 s and then 0.05 s enclose the half-second delay: nothing may be written or sent before
    // it is over, and the file must be there once it is.
    fnd::RunLoopTestEnvironment().advance(0.45);
    EXPECT_EQ(documents(), before);
    EXPECT_EQ(received(), "[]");

    fnd::RunLoopTestEnvironment().advance(0.05);
    auto after = documents();
    std::vector<std::string> added;
    for (const auto& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    ASSERT_EQ(added.size(), 1u);
    // The name ends in .png although the content is a JPEG, as the first three bytes checked below
    // show. Code that reads these files has to go by the content.
    EXPECT_TRUE(std::regex_match(added[0], std::regex("[0-9a-zA-Z]{8}\\.png"))) << added[0];
    const std::string path = fnd::Environment::documentsPath() + "/" + added[0];
    EXPECT_TRUE(fnd::LogSink::contains("imageFile->>" + path));
    auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 3u);
    EXPECT_EQ(bytes->substr(0, 3), std::string("\xFF\xD8\xFF"));
    auto stored = photos::Bitmap::imageWithJPEGData(*bytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), 600);
    EXPECT_EQ(stored->height(), 600);
    EXPECT_TRUE(reddish(stored->pixel(300, 300)));
    // The 1200x800 picture fills the rows from 100 to 499. This point is 5 pixels inside its top
    // left corner, away from the edge where JPEG mixes neighbouring colours; rows 50 and 560 lie
    // in the margins.
    EXPECT_TRUE(reddish(stored->pixel(5, 105)));
    EXPECT_TRUE(dark(stored->pixel(300, 50)));   // the clear margins come out black
    EXPECT_TRUE(dark(stored->pixel(300, 560)));
    frames();
    // js() turns the path into a JSON text with the same escaping that received() uses, so the two
    // can be compared.
    EXPECT_EQ(received(), "[[\"onPickedImage\"," + js("'" + path + "'") + "]]");
}

TEST_F(PhotosTest, CancellingThePickerSendsCanceledAndTurnsToPortrait) {
    auto shown = openPicker();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->cancel());
    EXPECT_FALSE(root->presentedViewController());
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0], fnd::Value(std::string("1")));
    frames();
    // A cancelled pick has its own form, "canceled" followed by an empty text, where a stored
    // picture sends just its path.
    EXPECT_EQ(received(), R"([["onPickedImage","canceled",""]])");
}

TEST_F(PhotosTest, NoPictureNoCallback) {
    struct Case {
        const char* what;
        std::function<void()> act;
        size_t rotations;
    };
    // The number at the end is how many turns are expected: 0 where no picker was opened, and 1
    // for the movie, because closing the picker asks for the turn whatever was picked.
    const Case cases[] = {
        {"the sheet's cancel button",
         [this] {
             utils("pickImage");
             // The cancel button comes after the single other button, so its index is 1.
             ASSERT_TRUE(photos::UIActionSheet::visibleSheets().at(0)->clickButtonAtIndex(1));
             EXPECT_FALSE(root->presentedViewController());
         },
         0},
        {"a sheet with another tag",
         [this] {
             utils("pickImage");
             auto sheet = photos::UIActionSheet::visibleSheets().at(0);
             // The click handler goes by the sheet's tag, and picking uses 0. With 5 the same
             // button opens nothing.
             sheet->tag = 5;
             ASSERT_TRUE(sheet->clickButtonAtIndex(0));
             EXPECT_FALSE(root->presentedViewController());
         },
         0},
        {"a movie picked",
         [this] {
             auto shown = openPicker();
             ASSERT_TRUE(shown);
             // The entry carries a bitmap as well, so it is the media type alone that keeps it
             // from being stored.
             ASSERT_TRUE(shown->pick({photos::kUTTypeMovie, std::make_shared<photos::Bitmap>(10, 10, kRed)}));
             EXPECT_FALSE(root->presentedViewController());
         },
         1},
    };
    for (const auto& c : cases) {
        rotations.clear();
        auto before = documents();
        c.act();
        // Well past the half-second delay, so a file or callback that was only late would be seen.
        fnd::RunLoopTestEnvironment().advance(1.0);
        EXPECT_EQ(documents(), before) << c.what;
        EXPECT_EQ(received(), "[]") << c.what;
        EXPECT_EQ(rotations.size(), c.rotations) << c.what;
        EXPECT_TRUE(photos::UIActionSheet::visibleSheets().empty()) << c.what;
    }
}

TEST_F(PhotosTest, SavingToTheAlbumReadsThePictureByItsContentAndReportsBackWithoutAskingForAccess) {
    const std::string docs = fnd::Environment::documentsPath();
    const photos::Bitmap picture(40, 30, kRed);
    struct Case {
        const char* what;
        std::string path, bytes;
    };
    // The third case is what a picked picture looks like on disk, so saving must not rely on the
    // file extension.
    const Case cases[] = {
        {"a JPEG file", docs + "/a.jpg", photos::UIImageJPEGRepresentation(picture, 1.0)},
        {"a real PNG file", docs + "/b.png", photos::UIImagePNGRepresentation(picture)},
        {"JPEG data under a .png name, as pictures are stored", docs + "/c.png", photos::UIImageJPEGRepresentation(picture, 1.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        photos::SavedPhotosAlbum::resetForTesting();
        clearReceived();
        ASSERT_TRUE(fnd::FileManager::defaultManager().writeAtomically(c.path, c.bytes));
        utils("saveImageToAlbum:", "'" + c.path + "'");
        fnd::RunLoopTestEnvironment().drain();
        // This entry goes to the album without asking the photo library for access;
        // findUsSaveImageToAlbum is the one that asks.
        EXPECT_EQ(photos::PHPhotoLibrary::requestCount(), 0);
        auto saved = photos::SavedPhotosAlbum::savedImages();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]->width(), 40);
        EXPECT_EQ(saved[0]->height(), 30);
        EXPECT_TRUE(reddish(saved[0]->pixel(20, 15)));
        auto alert = ui::UIAlertController::alertOnTop();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), "T:ok");
        // The alert must be gone before the next case, or alertOnTop could return this one again.
        root->dismissViewControllerAnimated(false);
        frames();
        EXPECT_EQ(received(), R"([["onSavedImage"]])");
    }
}

TEST_F(PhotosTest, APictureThatCannotBeStoredIsLoggedAndNotHandedToTheScripts) {
    // Documents/ is a file: nothing can be written inside it.
    const std::string docs = fnd::Environment::documentsPath();
    std::filesystem::remove_all(docs);
    std::ofstream(docs) << "not a folder";
    auto shown = openPicker();
    ASSERT_TRUE(shown);
    // The pick itself succeeds; the failure comes only with the delayed write, when the run loop
    // is advanced.
    ASSERT_TRUE(shown->pick({photos::kUTTypeImage, std::make_shared<photos::Bitmap>(50, 50, kRed)}));
    fnd::RunLoopTestEnvironment().advance(1.0);
    // The expected text stops after the slash because a random file name follows.
    EXPECT_TRUE(fnd::LogSink::contains("saveImage: the picture could not be stored; nothing is sent: " + docs + "/"));
    frames();
    EXPECT_EQ(received(), "[]");  // neither a path nor the cancel form
    std::filesystem::remove(docs);
}

TEST_F(PhotosTest, APictureWithoutPixelsIsStoredAsAnEmptyCanvas) {
    auto instance = PlatformUtils::getInstance();
    // A side of 0 gives no usable scale (600/0), so such a picture must be caught before the
    // division. The canvas is still made, and it stays clear.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {0, 10}, {10, 0}}) {
        auto canvas = instance->thumbnailWithImageWithoutScaleSize(std::make_shared<photos::Bitmap>(w, h), 600, 600);
        ASSERT_TRUE(canvas) << w << "x" << h;
        EXPECT_EQ(canvas->width(), 600);
        EXPECT_EQ(canvas->pixel(300, 300), photos::RGBA{}) << w << "x" << h;
    }
    auto shown = openPicker();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->pick({photos::kUTTypeImage, std::make_shared<photos::Bitmap>(0, 0)}));
    fnd::RunLoopTestEnvironment().advance(1.0);
    frames();
    auto got = received();
    // Only the callback's name is looked for, since the path contains a random file name.
    EXPECT_NE(got.find("onPickedImage"), std::string::npos) << got;
}

TEST_F(PhotosTest, AFailedAlbumSaveShowsTheFailureAndSendsNothing) {
    const std::string good = writePictureFile(8, 8);
    struct Case {
        std::string path;
        bool albumFails;
    };
    // Three ways to fail: the album refuses a good picture, the file does not exist, and the path
    // is empty. The last two fail on reading, before the album is involved.
    const Case cases[] = {{good, true}, {fnd::Environment::documentsPath() + "/missing.png", false}, {"", false}};
    for (const auto& c : cases) {
        // The failure setting is global, so nullopt clears what the first case set. The later
        // cases then fail for their own reason.
        photos::SavedPhotosAlbum::setFailure(c.albumFails ? std::optional<std::string>("disk full") : std::nullopt);
        PlatformUtils::saveImageToAlbum(c.path);
        fnd::RunLoopTestEnvironment().drain();
        auto alert = ui::UIAlertController::alertOnTop();
        ASSERT_TRUE(alert) << c.path;
        EXPECT_EQ(alert->message(), "T:fail") << c.path;
        root->dismissViewControllerAnimated(false);
        frames();
        EXPECT_EQ(received(), "[]") << c.path;
        EXPECT_TRUE(photos::SavedPhotosAlbum::savedImages().empty()) << c.path;
    }
}

TEST_F(PhotosTest, AskingFirstSavesOnlyAfterAnAuthorizedAnswer) {
    const std::string path = writePictureFile(20, 20);
    photos::PHPhotoLibrary::setAnswer(photos::PHAuthorizationStatus::Authorized);
    utils("findUsSaveImageToAlbum:", "'" + path + "'");
    // The answer does not arrive on the main queue. waitForAnswers waits for it, and drain then
    // runs the saving that it queued there; both are needed, in this order.
    photos::PHPhotoLibrary::waitForAnswers();
    fnd::RunLoopTestEnvironment().drain();
    EXPECT_EQ(photos::PHPhotoLibrary::requestCount(), 1);
    EXPECT_TRUE(fnd::LogSink::contains("用户已授予相册写入权限"));
    EXPECT_EQ(photos::SavedPhotosAlbum::savedImages().size(), 1u);
    frames();
    EXPECT_EQ(received(), R"([["onSavedImage"]])");
}

TEST_F(PhotosTest, AnyOtherAnswerShowsTheGuideToTheSettingsPageInstead) {
    const std::string path = writePictureFile(20, 20);
    auto& app = ui::UIApplication::sharedApplication();
    // Limited is treated like a refusal: only Authorized leads to a save.
    for (auto status : {photos::PHAuthorizationStatus::NotDetermined, photos::PHAuthorizationStatus::Restricted,
                        photos::PHAuthorizationStatus::Denied, photos::PHAuthorizationStatus::Limited}) {
        for (bool settingsOpenable : {true, false}) {
            SCOPED_TRACE(std::to_string(int64_t(status)) + (settingsOpenable ? " openable" : " not openable"));
            fnd::LogSink::clearCaptured();
            app.openableSchemes.clear();
            if (settingsOpenable) app.openableSchemes.insert("app-settings");
            // The request log grows over all eight rounds, so each round compares with the count
            // at its start.
            const size_t opened = app.openURLRequests().size();
            photos::PHPhotoLibrary::setAnswer(status);
            PlatformUtils::findUsSaveImageToAlbum(path);
            photos::PHPhotoLibrary::waitForAnswers();
            EXPECT_FALSE(ui::UIAlertController::alertOnTop());  // shown from the main queue only
            fnd::RunLoopTestEnvironment().drain();
            EXPECT_TRUE(fnd::LogSink::contains("用户拒绝了相册写入权限"));
            auto alert = ui::UIAlertController::alertOnTop();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title(), "T:tip");
            EXPECT_EQ(alert->message(), "T:guide");
            ASSERT_EQ(alert->actions().size(), 2u);
            EXPECT_EQ(alert->actions()[0]->title(), "T:cancel");
            EXPECT_EQ(alert->actions()[1]->title(), "T:setting");
            ASSERT_TRUE(alert->tapActionAtIndex(1));
            fnd::RunLoopTestEnvironment().drain();
            // When the system cannot open the app-settings scheme, tapping the settings button
            // makes no request.
            ASSERT_EQ(app.openURLRequests().size(), opened + (settingsOpenable ? 1 : 0));
            if (settingsOpenable) {
                EXPECT_EQ(app.openURLRequests().back().url, "app-settings:");
            }
            root->dismissViewControllerAnimated(false);
        }
    }
    EXPECT_TRUE(photos::SavedPhotosAlbum::savedImages().empty());
    frames();
    EXPECT_EQ(received(), "[]");
}

TEST_F(PhotosTest, StoredNamesAreEightCharactersOfTheAlphabet) {
    auto instance = PlatformUtils::getInstance();
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string name = instance->return8LetterAndNumber();
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-zA-Z]{8}"))) << name;
        names.insert(name);
    }
    // With 62 characters in 8 places a repeat within 200 names is very unlikely. The limit allows
    // a few but fails for a generator that keeps giving the same names.
    EXPECT_GT(names.size(), 190u);
}
