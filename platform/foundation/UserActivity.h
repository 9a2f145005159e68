#pragma once
// A user activity the system hands an app to continue (a universal link opened, a handoff):
// of it the app reads only the web-page URL, none for activities without one. A value.

#include <optional>
#include <string>

#include "foundation/URL.h"

namespace fnd {

struct NSUserActivity {
    std::string activityType;
    std::optional<URL> webpageURL;
};

}  // namespace fnd
