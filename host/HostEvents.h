#pragma once
// The host as the person holding the device: platform events read from standard input, one
// per line, each delivered on the main thread as the platform would deliver it. The list
// (also in the README):
//   memory-warning, resign-active, become-active, enter-background, enter-foreground,
//   keyboard-show <points>, keyboard-hide,
//   rotate portrait|upside-down|landscape-left|landscape-right,
//   open-url <url>, tap-alert <index>
// A line that is not one of these (or whose argument does not fit) gets one log line and
// nothing else; blank lines are skipped.

#include <string>

namespace host {

// Delivers one event line; main thread only. False when the line was not an event.
bool deliverEvent(const std::string& line);

// Starts a thread that reads standard input and posts each line to the main run loop. The
// end of input changes nothing.
void startReadingEvents();

}  // namespace host
