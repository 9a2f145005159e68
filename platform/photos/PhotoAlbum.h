#pragma once
// The photo library's access question (PHPhotoLibrary requestAuthorization:) and the saved
// photos album (UIImageWriteToSavedPhotosAlbum). Tests set the answer to the question and
// whether saves succeed, and see what was asked and saved. The access answer arrives on a
// thread of its own, as the platform gives it; the album's completion is called on the main
// queue. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "photos/Bitmap.h"

namespace photos {

enum class PHAuthorizationStatus : int64_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3, Limited = 4 };

class PHPhotoLibrary {
public:
    static void requestAuthorization(std::function<void(PHAuthorizationStatus)> handler);

    // ---- test controls ----
    static void setAnswer(PHAuthorizationStatus status);  // default Authorized
    static int requestCount();
    static void waitForAnswers();  // until every answer thread has run its handler
    static void resetForTesting();
};

// Saves the picture to the album; the completion (if any) hears the error (none on success)
// on the main queue. A missing picture fails with an error.
void UIImageWriteToSavedPhotosAlbum(std::shared_ptr<Bitmap> image,
                                    std::function<void(std::shared_ptr<Bitmap>, std::optional<std::string>)> completion);

class SavedPhotosAlbum {
public:
    // ---- test controls ----
    static std::vector<std::shared_ptr<Bitmap>> savedImages();
    static void setFailure(std::optional<std::string> error);  // every save fails with it; none: saves succeed
    static void resetForTesting();
};

}  // namespace photos
