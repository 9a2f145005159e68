/*
 * Passes the player's answer to the delegate while the picker is presented; pick and cancel share
 * answered_, so the first one wins and later calls return false.
 */
#include "photos/UIImagePickerController.h"

namespace photos {

bool UIImagePickerController::pick(const PickerInfo& info) {
    if (answered_ || !presentingViewController()) return false;
    // Set before the delegate runs, so a second answer from inside it is refused.
    answered_ = true;
    auto self = shared_from_this();
    if (delegate.didFinishPickingMediaWithInfo) delegate.didFinishPickingMediaWithInfo(*this, info);
    return true;
}

bool UIImagePickerController::cancel() {
    if (answered_ || !presentingViewController()) return false;
    answered_ = true;
    auto self = shared_from_this();
    if (delegate.didCancel) delegate.didCancel(*this);
    return true;
}

}  // namespace photos
