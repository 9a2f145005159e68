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
}  // namespace

void NSLog(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex());
    if (g_capture) lines().push_back(line);
    if (!g_capture || g_echo) {
        if (writer()) writer()(line);
        else std::fprintf(stderr, "%s\n", line.c_str());
    }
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
