#pragma once
// Test resets: how a test puts a single instance or a piece of class-level state back as a new
// process would find it. Each one is registered by the file that defines the instance or
// state, so that a program holds the resets of exactly what it links:
//
//   const bool g_reset = fnd::addTestReset(fnd::TestResetLayer::Platform, "UIPasteboard",
//                                          [] { UIPasteboard::generalPasteboard().resetForTesting(); });
//
// The tests' clean platform (tests/support/CleanPlatform.h) runs them all before each test.
// A registration keeps a function pointer and a name, at static initialisation: nothing is
// made, looked up or run at launch, and only a test runs a reset.

#include <vector>

namespace fnd {

// The layers in the order their resets run: what sits on top first, so that what its reset
// leaves on a layer below (a timer, an observer, a log line) is put back in turn. Within a
// layer the resets run in the order of their names and do not depend on one another.
enum class TestResetLayer {
    App,           // the app's single instances and class-level state
    Applications,  // the engine's applications, released before the engine they run on
    Engine,        // the engine's single instances
    Platform,      // the stand-ins of the platform pieces and the outside kits
    Foundation,    // the foundation's shared objects: notification centre, run loop, defaults
    Records,       // what tests read back (the captured log, the trace): cleared last
};

struct TestReset {
    TestResetLayer layer;
    const char* name;  // the instance or state it puts back, one registration a name
    void (*reset)();
};

// Registers a reset; returns true, for a namespace-scope initialiser. Static initialisation
// only (no lock); name must live for the process (a literal).
bool addTestReset(TestResetLayer layer, const char* name, void (*reset)());

// Every registered reset, in the order runTestResets runs them: by layer, then by name.
std::vector<TestReset> testResets();

// Runs every registered reset in that order. Main thread; tests only.
void runTestResets();

}  // namespace fnd
