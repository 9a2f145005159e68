#pragma once
// The system log. Every app and engine log line goes through NSLog; by default the
// lines go to stderr. Tests capture the lines and read them back. Thread-safe.

#include <functional>
#include <string>
#include <vector>

namespace fnd {

void NSLog(const std::string& line);

class LogSink {
public:
    // Test control: keep every line from now on (still echoed to stderr when echo is true).
    static void startCapture(bool echo = false);
    static std::vector<std::string> captured();
    static void clearCaptured();
    // Does any captured line contain the text?
    static bool contains(const std::string& text);
    // Replaces where lines go (the host writes them to stderr; null restores the default).
    static void setWriter(std::function<void(const std::string&)> writer);
};

}  // namespace fnd
