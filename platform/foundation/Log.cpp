/*
 * Sends log lines to a writer or stderr, and to a captured list when capture is on. NSLog shortens
 * an overlong line before writeLine takes the mutex, so the lock covers only the storing and the
 * output. The LogSink calls share that mutex and state.
 */
#include "foundation/Log.h"

#include <cstdio>
#include <mutex>

#include "foundation/TestReset.h"

namespace fnd {
namespace {
std::mutex& logMutex() { static std::mutex m; return m; }
bool g_capture = false;
bool g_echo = true;
// Never destroyed, like the mutex: any thread may log while the program ends.
std::vector<std::string>& lines() { static auto* v = new std::vector<std::string>(); return *v; }
std::function<void(const std::string&)>& writer() {
    static auto* w = new std::function<void(const std::string&)>();
    return *w;
}

// Where a cut falls inside a UTF-8 sequence, it moves back to the sequence's first byte.
size_t characterStart(const std::string& s, size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}
}  // namespace

// A 5000-byte ASCII line keeps bytes 0 to 3071 and 4488 to 4999, and reports 1416 left out. Any
// cut line has at least 4097 bytes, so the tail starts at 3585 or later before adjustment; moving
// both cuts back to a character start cannot put the tail before the head's end.
std::string boundedLogLine(const std::string& line) {
    if (line.size() <= kMaxLogLineBytes) return line;
    // The head says what the line is about, the tail often why; the middle goes.
    const size_t headEnd = characterStart(line, kLogLineHeadBytes);
    const size_t tailStart = characterStart(line, line.size() - kLogLineTailBytes);
    std::string out;
    out.reserve(kMaxLogLineBytes + 64);
    out.append(line, 0, headEnd);
    out += kLeftOutPrefix;
    out += std::to_string(tailStart - headEnd);
    out += kLeftOutSuffix;
    out.append(line, tailStart, std::string::npos);
    return out;
}

namespace {
void writeLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex());
    if (g_capture) lines().push_back(line);
    if (!g_capture || g_echo) {
        // The writer runs with the log mutex held, so it must not call NSLog or LogSink itself.
        if (writer()) writer()(line);
        else std::fprintf(stderr, "%s\n", line.c_str());
    }
}
}  // namespace

void NSLog(const std::string& line) {
    if (line.size() <= kMaxLogLineBytes) writeLine(line);
    else writeLine(boundedLogLine(line));
}

void LogSink::startCapture(bool echo) {
    std::lock_guard<std::mutex> lock(logMutex());
    g_capture = true;
    g_echo = echo;
    lines().clear();
}
std::vector<std::string> LogSink::captured() {
    std::lock_guard<std::mutex> lock(logMutex());
    return lines();
}
void LogSink::clearCaptured() {
    std::lock_guard<std::mutex> lock(logMutex());
    lines().clear();
}

// The reset empties the list but leaves capture, echo and the writer as they were.
const bool g_testReset = fnd::addTestReset(fnd::TestResetLayer::Records, "LogSink", [] { LogSink::clearCaptured(); });

bool LogSink::contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex());
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}
void LogSink::setWriter(std::function<void(const std::string&)> w) {
    std::lock_guard<std::mutex> lock(logMutex());
    writer() = std::move(w);
}

}  // namespace fnd
