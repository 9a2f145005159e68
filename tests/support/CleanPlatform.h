#pragma once
// A clean platform for every test of a program: the stand-ins of the platform pieces, the
// engine's single instances and the app's single instances and class-level state are put
// back as a new process would find them. Linked into a test program, the listener in
// CleanPlatform.cpp runs this before each test, ahead of the test's own fixture, so no
// test depends on the one before it. Main thread.

namespace lhtest {

void resetPlatform();

}  // namespace lhtest
