/*
 * Holds the process-wide pasteboard, created on first use and never deleted, and empties it on a
 * platform test reset.
 */
#include "uikit/UIPasteboard.h"

#include "foundation/TestReset.h"

namespace ui {

UIPasteboard& UIPasteboard::generalPasteboard() {
    static UIPasteboard* p = new UIPasteboard();
    return *p;
}

const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIPasteboard", [] {
    UIPasteboard::generalPasteboard().resetForTesting();
});

}  // namespace ui
