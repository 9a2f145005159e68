#pragma once
// The system log. Every app and engine log line goes through NSLog; by default the
// lines go to stderr. Tests capture the lines and read them back. Thread-safe.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fnd {

// A line longer than kMaxLogLineBytes keeps its first and last bytes, cut at whole UTF-8
// characters, and says in between how many bytes were left out ("... [N bytes left out] ...");
// so a text from outside (a script's argument, a server's answer) never makes a line of its
// own length.
void NSLog(const std::string& line);

constexpr size_t kMaxLogLineBytes = 4096;
constexpr size_t kLogLineHeadBytes = 3072;
constexpr size_t kLogLineTailBytes = 512;
constexpr const char* kLeftOutPrefix = " ... [";
constexpr const char* kLeftOutSuffix = " bytes left out] ... ";
// The line as NSLog writes it.
std::string boundedLogLine(const std::string& line);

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
