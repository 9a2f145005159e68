/*
 * Creates the main screen on first use and never destroys it.
 */
#include "uikit/UIScreen.h"

namespace ui {

UIScreen& UIScreen::mainScreen() {
    static UIScreen* s = new UIScreen();
    return *s;
}

}  // namespace ui
