#pragma once
// Shared helpers for tests: temporary folders, a fixture bundle and home, a manual clock on
// the main run loop and a captured system log.

#include <memory>
#include <string>

#include "foundation/Clock.h"
#include "foundation/Value.h"

namespace lhtest {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "lh");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file (making its folders) and returns its full path.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

// Writes an Info.plist with the dictionary at the bundle's root.
void writeInfoPlist(const std::string& bundleDir, const fnd::Value& dictionary);

// A hall bundle without scripts of its own yet: the Info.plist (by default only the bundle
// identifier "com.example.hall"), the hall's manifest at version 1.0.0 and an empty adapter
// script. The test writes main.js.
void writeBareHall(const TempDir& bundle, const fnd::Dictionary& info = {{"CFBundleIdentifier", "com.example.hall"}});

// Points the environment at a bundle and home folder, re-reads the bundle and the user
// defaults, installs a manual clock on the main run loop (returned) and captures the log.
std::shared_ptr<fnd::ManualClock> useTestPlatform(const std::string& bundleDir, const std::string& homeDir);

std::string readFile(const std::string& path);

// A port with nothing listening on it on any loopback address, for as long as the test program
// runs: a socket bound to it on every address, never listening, keeps other programs (and
// other tests running beside this one) from taking it, so connecting to it is refused.
int closedLoopbackPort();
// A TCP socket listening on the loopback address (e.g. "127.0.0.4") at a port the kernel
// chose, with the given queue length; its port in `port`. -1 when it cannot be made.
int listenOnLoopback(const char* host, int backlog, int& port);
// Lengthens the queue of this process's listening sockets on the port (a server library that
// listens with a short one drops the connections a client opens at once beyond it, and each
// costs a second's retransmission); returns how many sockets it changed.
int widenListenQueue(int port, int backlog = 1024);
// The bytes as two-digit hexadecimal numbers with a space between, for failure messages.
std::string hexBytes(const std::string& bytes);
// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);

}  // namespace lhtest
