/*
 * Answers memory questions from /proc and sysconf, or from a source put in their place. The mutex
 * guards only the chosen source and the web content limit; the figures are read afresh at each
 * call, outside it.
 */
#include "foundation/MemoryInfo.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "foundation/TestReset.h"

namespace fnd {

namespace {
std::mutex g_mutex;
std::shared_ptr<const MemorySource> g_source;
uint64_t g_webContentLimit = MemoryInfo::kDefaultWebContentLimitBytes;

// The "Name: value kB" lines of a /proc file, in bytes.
std::map<std::string, uint64_t> readKiBFile(const char* path) {
    // An unreadable file gives an empty map, and lines without a number are skipped. "MemTotal:
    // 2048 kB" is stored as 2097152. Callers index the map with [], so an absent name reads as 0.
    std::map<std::string, uint64_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        uint64_t value = 0;
        if (rest >> value) out[line.substr(0, colon)] = value * 1024;
    }
    return out;
}

uint64_t pageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// Rounds down to whole pages and caps the count at the 32-bit maximum instead of wrapping: 10000
// bytes in 4096-byte pages is 2.
uint32_t pages(uint64_t bytes, uint64_t size) {
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / size, UINT32_MAX));
}

// Restores only the web content limit; an installed source stays.
const bool g_testReset = addTestReset(TestResetLayer::Foundation, "MemoryInfo",
                                      [] { MemoryInfo::setWebContentLimit(0); });
}  // namespace

uint64_t SystemMemorySource::physicalMemory() const {
    auto info = readKiBFile("/proc/meminfo");
    if (info.count("MemTotal")) return info["MemTotal"];
    long n = sysconf(_SC_PHYS_PAGES);
    return n > 0 ? static_cast<uint64_t>(n) * pageSize() : 0;
}

// What the machine could still give, limited by this process's address-space limit less
// what it already holds.
uint64_t SystemMemorySource::availableToProcess() const {
    auto info = readKiBFile("/proc/meminfo");
    // MemFree stands in when the kernel gives no MemAvailable.
    uint64_t available = info.count("MemAvailable") ? info["MemAvailable"] : info["MemFree"];
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        uint64_t used = readKiBFile("/proc/self/status")["VmSize"];
        // With a 4 GiB limit and 1 GiB mapped, 3 GiB is left. The comparison keeps the unsigned
        // subtraction from wrapping when usage has reached the limit.
        uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
        available = std::min(available, room);
    }
    return available;
}

VMStatistics SystemMemorySource::hostStatistics() const {
    auto info = readKiBFile("/proc/meminfo");
    VMStatistics s;
    s.pageSize = pageSize();
    s.freeCount = pages(info["MemFree"], s.pageSize);
    s.externalPageCount = pages(info["Active(file)"] + info["Inactive(file)"], s.pageSize);
    s.purgeableCount = 0;  // this machine has no purgeable memory
    s.speculativeCount = 0;
    return s;
}

std::shared_ptr<const MemorySource> MemoryInfo::source() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Made on first use, and again after setSource(null). Callers share ownership, so a source
    // they hold outlives its replacement.
    if (!g_source) g_source = std::make_shared<SystemMemorySource>();
    return g_source;
}

void MemoryInfo::setSource(std::shared_ptr<const MemorySource> source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(source);
}

uint64_t MemoryInfo::webContentLimit() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_webContentLimit;
}

void MemoryInfo::setWebContentLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_webContentLimit = bytes ? bytes : kDefaultWebContentLimitBytes;
}

}  // namespace fnd
