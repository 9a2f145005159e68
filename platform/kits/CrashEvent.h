#pragma once
// What the crash-reporting client sends: an event made from an exception, with its errors
// and their stack frames, a context and metadata sections. Plain values; the client hands an
// event to the notifier's callback before it leaves, on the thread that notified.

#include <map>
#include <string>
#include <vector>

#include "foundation/Value.h"

namespace kits {

// An exception to report: its name, reason and user information.
struct CrashException {
    std::string name;
    std::string reason;
    fnd::Value userInfo;
};

struct CrashStackFrame {
    std::string imageFileName;  // the file of the binary image the frame lies in
    std::string method;
};

struct CrashError {
    std::string errorClass;
    std::string errorMessage;
    std::vector<CrashStackFrame> stacktrace;
};

struct CrashEvent {
    std::string context;
    std::vector<CrashError> errors;
    // Section name -> its object (null when the section was added without one).
    std::map<std::string, fnd::Value> metadata;

    void addMetadataSection(const std::string& section, const fnd::Value& object) { metadata[section] = object; }
};

}  // namespace kits
