#pragma once
// An ordered record of what the stand-ins were asked to do ("kit.facebook: launch", ...),
// so that a test can read the order in which the app called the platform. Thread-safe.
// Stand-ins record into it; app code never does. It keeps the first 100,000 events or 8 MiB
// of text of a run, whichever comes first, so that a long run does not grow it for ever.

#include <string>
#include <vector>

namespace fnd {

class Trace {
public:
    static void record(const std::string& event);
    static std::vector<std::string> events();
    static void clear();
    // Index of the first event equal to the text, or -1.
    static int indexOf(const std::string& event);
};

}  // namespace fnd
