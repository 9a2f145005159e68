#pragma once
// The host as the person holding the device: platform events read from standard input, one
// per line, each delivered on the main thread as the platform would deliver it. The list
// (also in the README):
//   memory-warning, resign-active, become-active, enter-background, enter-foreground,
//   keyboard-show <points>, keyboard-hide,
//   rotate portrait|upside-down|landscape-left|landscape-right,
//   open-url <url>, tap-alert <index>, and the outside-flow events below.
// A line that is not one of these (or whose argument does not fit) gets one log line and
// nothing else; blank lines are skipped.

#include <string>

namespace host {

// Delivers one event line; main thread only. False when the line was not an event.
bool deliverEvent(const std::string& line);

// The events that carry the outside flows to their end (host/HostOutsideEvents.cpp):
//   network none|wifi|mobile <technology>, push present|open push|local <json>,
//   push-id <id>|fail, signin-result google|facebook|line ..., captcha-result geetest|botion ...,
//   tap-sheet <index>, share-result done|cancel, pick-photo <file>|cancel, permission photos|microphone|notifications grant|deny,
//   microphone <wav-file>|silence, identity-result complete|interrupt <code> [<json>],
//   installed-apps <scheme>,...
// An event with nothing in progress gets one log line and changes nothing.
enum class OutsideFlowEvent { NotOne, Delivered, BadArgument };
OutsideFlowEvent deliverOutsideFlowEvent(const std::string& name, const std::string& argument, bool hasArgument);
// Puts the outside clients in the person's hands (sign-ins wait for signin-result) and has
// the host tell every alert it shows; called once before the app starts.
void actAsThePerson();

// The index an event names (tap-alert, tap-sheet): one to nine decimal digits, nothing else.
bool parseIndex(const std::string& text, size_t* out);

// Starts a thread that reads standard input and posts each line to the main run loop. The
// end of input changes nothing.
void startReadingEvents();

}  // namespace host
