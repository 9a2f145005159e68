#pragma once
// The host's taps on the web game container: the back-to-hall button and the buttons of the
// container's own dialog (the leave or retry dialog, a view of the container and not a
// system alert). Main thread only; each logs one line when there is nothing to tap.

#include <string>

namespace host {

// A tap on the middle of the back-to-hall button of the container on screen; the touch goes
// where hit testing sends it (a dialog over the button takes it).
void tapBackButton();
// A tap on the dialog's "cancel", "continue" or "single" button. False when the argument is
// none of these.
bool tapDialogButton(const std::string& which);

}  // namespace host
