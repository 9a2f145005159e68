// Photo picking and saving for the scripts: the player picks a picture from the photo
// library (an action sheet, then the image picker), which is stored fitted into a square
// canvas as a JPEG file in the documents folder and handed back by path (onPickedImage); a
// picture file is saved to the photo album, with or without asking for access first
// (onSavedImage). The instance is the sheet's and the picker's delegate and the album's
// completion target. Main thread, except the album save after an access answer, which runs
// on the answer's thread.

#include <cstdint>
#include <random>

#include "app/ViewController.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Environment.h"
#include "foundation/FileManager.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/URL.h"
#include "photos/Bitmap.h"
#include "photos/PhotoAlbum.h"
#include "photos/UIActionSheet.h"
#include "photos/UIImagePickerController.h"
#include "services/PlatformUtils.h"
#include "services/ScriptLiteral.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIApplication.h"

// Runs two flows for the scripts. Picking goes from pickImage through the sheet's button and the
// picker's delegate to saveImage, which fits, encodes and writes the picture before its path is
// reported. Saving goes through saveImageToAlbum, directly or after an access answer, and ends in
// the album's completion; a refused access leads to showAlert, which offers the system settings.
// Callbacks hold the instance weakly, so a late answer after its end is dropped.
OBJC_CLASS_METHOD(PlatformUtils, "pickImage", &PlatformUtils::pickImage);
OBJC_CLASS_METHOD(PlatformUtils, "saveImageToAlbum:", &PlatformUtils::saveImageToAlbum);
OBJC_CLASS_METHOD(PlatformUtils, "findUsSaveImageToAlbum:", &PlatformUtils::findUsSaveImageToAlbum);
OBJC_CLASS_METHOD(PlatformUtils, "showAlert", &PlatformUtils::showAlert);

namespace {
constexpr const char* kPickFileSourceTextKey = "pick_file_source";
constexpr const char* kPickCancelTextKey = "pick_cancel";
constexpr const char* kPickLocalPhotoTextKey = "pick_local_photo";
constexpr const char* kTipTitleTextKey = "tip_title";
constexpr const char* kSaveImgFailGuideTextKey = "save_img_fail_guide";
constexpr const char* kSettingTextKey = "setting";
constexpr const char* kSaveImgFailTextKey = "save_img_fail";
constexpr const char* kSaveImgOkTextKey = "save_img_ok";

constexpr const char* kButtonIndexLog = "buttonIndex = [";
constexpr const char* kImageFileLog = "imageFile->>";
constexpr const char* kAuthorizedLog = "用户已授予相册写入权限";
constexpr const char* kDeniedLog = "用户拒绝了相册写入权限";
constexpr const char* kNotStoredLog = "saveImage: the picture could not be stored; nothing is sent: ";
constexpr const char* kNoInstanceLog = "pickImage: PlatformUtils is not set up yet; nothing is shown";

constexpr const char* kChangeRotate = "changeRotate";
constexpr const char* kPortrait = "1";
constexpr const char* kOnPickedImage = "onPickedImage";
constexpr const char* kOnSavedImage = "onSavedImage";
constexpr const char* kCanceled = "canceled";
constexpr const char* kPictureExtension = ".png";  // the content is JPEG all the same

constexpr double kCanvasSide = 600;
constexpr double kStoreDelaySeconds = 0.5;
constexpr double kJPEGQuality = 1.0;
constexpr int64_t kSheetTag = 0;
constexpr int64_t kPhotoLibraryButton = 0;
constexpr const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Leaves out the terminating zero of the literal, which gives 62 characters; counting it would let
// a zero byte into file names.
constexpr size_t kAlphabetLength = sizeof(kAlphabet) - 1;
constexpr int kNameLength = 8;

std::string text(const char* key) { return PlatformUtils::i18nText(key); }
}  // namespace

void PlatformUtils::pickImage() {
    auto instance = getInstance();
    if (!instance) {
        fnd::NSLog(kNoInstanceLog);
        return;
    }
    instance->pickImageOnInstance();
}

// Needs the view controller, since the sheet is shown in its view. The instance must be owned by a
// shared pointer, because shared_from_this feeds the weak reference in the sheet's handler.
void PlatformUtils::pickImageOnInstance() {
    if (!viewController_) {
        fnd::NSLog(kNoInstanceLog);
        return;
    }
    std::weak_ptr<PlatformUtils> weak = shared_from_this();
    auto sheet = std::make_shared<photos::UIActionSheet>(
        text(kPickFileSourceTextKey),
        [weak](photos::UIActionSheet& s, int64_t index) {
            if (auto self = weak.lock()) self->actionSheetClickedButtonAtIndex(s, index);
        },
        text(kPickCancelTextKey), std::vector<std::string>{text(kPickLocalPhotoTextKey)});
    sheet->tag = kSheetTag;
    sheet->showInView(viewController_->view());
}

// Continues from the sheet to the picker. The tag ties the answer to the sheet made by
// pickImageOnInstance, so an answer from a sheet with another tag is ignored. Only button 0 opens
// the library; after any other button the scripts get no onPickedImage, because the cancel report
// comes from the picker alone.
void PlatformUtils::actionSheetClickedButtonAtIndex(photos::UIActionSheet& actionSheet, int64_t buttonIndex) {
    fnd::NSLog(kButtonIndexLog + std::to_string(buttonIndex) + "]");
    if (actionSheet.tag != kSheetTag) return;
    auto picker = std::make_shared<photos::UIImagePickerController>();
    picker->modalPresentationStyle = photos::UIModalPresentationStyle::Popover;
    std::weak_ptr<PlatformUtils> weak = shared_from_this();
    picker->delegate.didFinishPickingMediaWithInfo = [weak](photos::UIImagePickerController& p, const photos::PickerInfo& info) {
        if (auto self = weak.lock()) self->imagePickerControllerDidFinishPickingMediaWithInfo(p, info);
    };
    picker->delegate.didCancel = [weak](photos::UIImagePickerController& p) {
        if (auto self = weak.lock()) self->imagePickerControllerDidCancel(p);
    };
    picker->allowsEditing = false;
    if (buttonIndex != kPhotoLibraryButton || !viewController_) return;  // any other button drops the picker unshown
    picker->sourceType = photos::UIImagePickerControllerSourceType::PhotoLibrary;
    viewController_->presentViewController(picker, true);
}

namespace {
// Dismisses through the presenter, which may be missing, and then posts "1" so that the
// orientation observers return to portrait after the library was on screen. The post is made even
// without a presenter.
void closePicker(photos::UIImagePickerController& picker) {
    if (auto presenter = picker.presentingViewController()) presenter->dismissViewControllerAnimated(true);
    fnd::NotificationCenter::defaultCenter().post(kChangeRotate, fnd::Value(std::string(kPortrait)));
}
}  // namespace

// Only a picture is stored; any other medium just closes the picker, with no callback to the
// scripts.
void PlatformUtils::imagePickerControllerDidFinishPickingMediaWithInfo(photos::UIImagePickerController& picker,
                                                                       const photos::PickerInfo& info) {
    if (info.mediaType == photos::kUTTypeImage) {
        std::weak_ptr<PlatformUtils> weak = shared_from_this();
        auto image = info.originalImage;
        // The delay lets the picker start closing before the drawing, encoding and writing occupy
        // the thread. The handler holds the picture by its own shared pointer, because the info is
        // only borrowed for this call.
        fnd::RunLoop::current().after(kStoreDelaySeconds, [weak, image] {
            if (auto self = weak.lock()) self->saveImage(image);
        });
    }
    closePicker(picker);
}

// Reports the cancel with two arguments, "canceled" and an empty text, while a stored picture is
// reported with its path alone. The scripts are told before the portrait notification is posted.
void PlatformUtils::imagePickerControllerDidCancel(photos::UIImagePickerController& picker) {
    if (auto presenter = picker.presentingViewController()) presenter->dismissViewControllerAnimated(true);
    callJSMethod(script::callback(script::kPlatformUtils, kOnPickedImage, {script::quoted(kCanceled), script::quoted("")}));
    fnd::NotificationCenter::defaultCenter().post(kChangeRotate, fnd::Value(std::string(kPortrait)));
}

// Writes the picture under a random name such as documents/aB3xY9k2.png and reports the path only
// once the file is written, so a path the scripts receive stands for a completed write.
void PlatformUtils::saveImage(std::shared_ptr<photos::Bitmap> image) {
    std::string path = fnd::Environment::documentsPath() + "/" + return8LetterAndNumber() + kPictureExtension;
    fnd::NSLog(kImageFileLog + path);
    auto canvas = thumbnailWithImageWithoutScaleSize(std::move(image), kCanvasSide, kCanvasSide);
    // A missing picture gives no canvas and so an empty text, which the check below treats like a
    // failed encoding.
    const std::string jpeg = canvas ? photos::UIImageJPEGRepresentation(*canvas, kJPEGQuality) : std::string();
    // A picture that was not stored is not handed to the scripts (nor reported as a cancel).
    if (jpeg.empty() || !fnd::FileManager::defaultManager().writeAtomically(path, jpeg)) {
        fnd::NSLog(kNotStoredLog + path);
        return;
    }
    callJSMethod(script::callback(script::kPlatformUtils, kOnPickedImage, {script::quoted(path)}));
}

// Fits the whole picture into the canvas with its proportions kept and centred, leaving clear
// bands on two sides where the shapes differ. Smaller pictures are enlarged: 300 by 300 fills a
// canvas of 600 by 600. Null is returned only for a null picture.
std::shared_ptr<photos::Bitmap> PlatformUtils::thumbnailWithImageWithoutScaleSize(std::shared_ptr<photos::Bitmap> image,
                                                                                  double width, double height) {
    if (!image) return nullptr;
    photos::ImageContext context(ui::CGSize{width, height}, false);
    context.fillRect(ui::CGRectMake(0, 0, width, height), photos::RGBA{});
    double w = image->size().width, h = image->size().height;
    // Also keeps the ratios below from dividing by zero.
    if (w > 0 && h > 0) {  // a picture without pixels leaves the canvas clear
        // A picture at least as wide in shape as the canvas takes the full width: 1200 by 900 in
        // 600 by 600 is drawn 450 high, starting at y = 75. A narrower one takes the full height:
        // 900 by 1200 is drawn 450 wide, starting at x = 75.
        if (width / height <= w / h) {
            double drawnHeight = width * h / w;
            context.drawImageInRect(*image, ui::CGRectMake(0, (height - drawnHeight) / 2, width, drawnHeight));
        } else {
            double drawnWidth = height * w / h;
            context.drawImageInRect(*image, ui::CGRectMake((width - drawnWidth) / 2, 0, drawnWidth, height));
        }
    }
    return context.image();
}

// Stretches the picture to exactly the given size without keeping its proportions, so 1200 by 900
// drawn into 600 by 600 is squeezed sideways. Unlike the fitting method above, a null picture
// gives an empty canvas instead of null.
std::shared_ptr<photos::Bitmap> PlatformUtils::scaleFromImageToSize(std::shared_ptr<photos::Bitmap> image, double width,
                                                                    double height) {
    photos::ImageContext context(ui::CGSize{width, height}, false);
    if (image) context.drawImageInRect(*image, ui::CGRectMake(0, 0, width, height));
    return context.image();
}

std::string PlatformUtils::return8LetterAndNumber() {
    // One generator per thread, seeded once, so that calls on different threads share no state and
    // need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::string name;
    // The remainder keeps the index within 0 to 61: a draw of 100 gives 38, the letter C. The
    // unsigned cast keeps it from being negative.
    for (int i = 0; i < kNameLength; ++i) name += kAlphabet[uint32_t(generator()) % kAlphabetLength];
    return name;
}

// May run on a thread other than the main one when it is called after an access answer. Without an
// instance the picture is still passed to the album, but the outcome is reported to no one.
void PlatformUtils::saveImageToAlbum(const std::string& path) {
    auto image = photos::Bitmap::imageWithContentsOfFile(path);
    std::weak_ptr<PlatformUtils> weak = getInstance();
    photos::UIImageWriteToSavedPhotosAlbum(image, [weak](std::shared_ptr<photos::Bitmap> saved,
                                                         std::optional<std::string> error) {
        if (auto self = weak.lock()) self->imageDidFinishSavingWithErrorContextInfo(std::move(saved), error);
    });
}

// A failure is shown to the player only and its error text is not passed on; onSavedImage is sent
// for a success alone, ahead of the message.
void PlatformUtils::imageDidFinishSavingWithErrorContextInfo(std::shared_ptr<photos::Bitmap>,
                                                             const std::optional<std::string>& error) {
    if (error) {
        showMsg(text(kSaveImgFailTextKey));
        return;
    }
    callJSMethod(script::callback(script::kPlatformUtils, kOnSavedImage));
    showMsg(text(kSaveImgOkTextKey));
}

void PlatformUtils::findUsSaveImageToAlbum(const std::string& path) {
    // The path is captured by value because the answer can arrive after this method has returned.
    // Every status other than Authorized takes the guide branch, not just an explicit refusal.
    photos::PHPhotoLibrary::requestAuthorization([path](photos::PHAuthorizationStatus status) {
        if (status == photos::PHAuthorizationStatus::Authorized) {
            fnd::NSLog(kAuthorizedLog);
            saveImageToAlbum(path);
        } else {
            fnd::NSLog(kDeniedLog);
            // The answer may come on a background thread, and an alert has to be presented on the
            // main one.
            fnd::DispatchQueue::main()->async([] { showAlert(); });
        }
    });
}

// Explains that the save needs access and offers the way to the settings. Without an instance or a
// view controller there is nothing to present on, and it returns silently. The first button only
// closes the alert; the second opens the settings when the system accepts the link. The save is
// not tried again afterwards, so the scripts have to ask anew.
void PlatformUtils::showAlert() {
    auto instance = getInstance();
    if (!instance || !instance->viewController()) return;
    auto alert = ui::UIAlertController::alertControllerWithTitle(text(kTipTitleTextKey), text(kSaveImgFailGuideTextKey),
                                                                 ui::UIAlertControllerStyle::Alert);
    alert->addAction(ui::UIAlertAction::actionWithTitle(text(kPickCancelTextKey), ui::UIAlertActionStyle::Default,
                                                        [](const ui::UIAlertAction&) {}));
    alert->addAction(ui::UIAlertAction::actionWithTitle(text(kSettingTextKey), ui::UIAlertActionStyle::Default,
                                                        [](const ui::UIAlertAction&) {
        auto settings = fnd::URL::URLWithString(ui::UIApplicationOpenSettingsURLString);
        auto& app = ui::UIApplication::sharedApplication();
        if (settings && app.canOpenURL(*settings)) app.openURL(*settings, fnd::Value(fnd::Dictionary{}));
    }));
    instance->viewController()->presentViewController(alert, true);
}
