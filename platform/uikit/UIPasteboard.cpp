/*
 * Makes the one shared pasteboard on first use and never deletes it.
 */
#include "uikit/UIPasteboard.h"

namespace ui {

UIPasteboard& UIPasteboard::generalPasteboard() {
    static UIPasteboard* p = new UIPasteboard();
    return *p;
}

}  // namespace ui
