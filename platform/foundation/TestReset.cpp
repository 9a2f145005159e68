#include "foundation/TestReset.h"

#include <algorithm>
#include <cstring>

namespace fnd {
extern const bool g_runLoopTestReset;  // RunLoopTesting.cpp: the main run loop's reset

namespace {
// Keeps the run loop's reset in every program that has this registry.
[[gnu::used]] const bool* const g_linkRunLoopReset = &g_runLoopTestReset;

std::vector<TestReset>& registry() {
    static auto* all = new std::vector<TestReset>();  // lives for the process
    return *all;
}
}  // namespace

bool addTestReset(TestResetLayer layer, const char* name, void (*reset)()) {
    registry().push_back(TestReset{layer, name, reset});
    return true;
}

std::vector<TestReset> testResets() {
    std::vector<TestReset> all = registry();
    std::stable_sort(all.begin(), all.end(), [](const TestReset& a, const TestReset& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        return std::strcmp(a.name, b.name) < 0;
    });
    return all;
}

void runTestResets() {
    for (const TestReset& r : testResets()) r.reset();
}

}  // namespace fnd
