#pragma once
// The image picker: a view controller that lets the player choose a picture from a source
// and tells its delegate the result (an info with the media type and the original picture)
// or a cancel. The delegate is told once. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "photos/Bitmap.h"
#include "uikit/UIViewController.h"

namespace photos {

inline constexpr const char* kUTTypeImage = "public.image";
inline constexpr const char* kUTTypeMovie = "public.movie";

enum class UIImagePickerControllerSourceType : int64_t { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
enum class UIModalPresentationStyle : int64_t { FullScreen = 0, Popover = 7 };

// The picker's info: UIImagePickerControllerMediaType and UIImagePickerControllerOriginalImage.
struct PickerInfo {
    std::string mediaType;
    std::shared_ptr<Bitmap> originalImage;
};

class UIImagePickerController : public ui::UIViewController {
public:
    struct Delegate {
        std::function<void(UIImagePickerController&, const PickerInfo&)> didFinishPickingMediaWithInfo;
        std::function<void(UIImagePickerController&)> didCancel;
    };
    Delegate delegate;
    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::FullScreen;
    UIImagePickerControllerSourceType sourceType = UIImagePickerControllerSourceType::PhotoLibrary;
    bool allowsEditing = false;
    std::string typeName() const override { return "UIImagePickerController"; }

    // ---- test controls: the player's answer (false when the picker is not shown or answered) ----
    bool pick(const PickerInfo& info);
    bool cancel();

private:
    bool answered_ = false;
};

}  // namespace photos
