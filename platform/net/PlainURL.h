#pragma once
// The form libcurl's URL parser gives a URL (parsed with any scheme allowed, the fragment
// taken off), worked out without the library for URLs already in a plain form: "http" or
// "https", a host name or a dotted-quad address, an optional port, a path and query of the
// characters a URL holds as they are, and no dot segments. Anything else (user info, an IPv6
// or a shortened address, percent escapes in the host, dot segments, other schemes, upper
// case in the scheme...) gives none, and the caller asks the library. A script's request to
// an ordinary URL can then be checked on the main thread before the library is even loaded.
// Any thread.

#include <optional>
#include <string>

namespace net {

std::optional<std::string> plainURLForm(const std::string& url);

}  // namespace net
