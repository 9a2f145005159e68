/*
 * Builds what a test stands on: temporary folders, a minimal bundle, an environment pointing at
 * both with a manual clock, loopback sockets, and small helpers for reading and printing bytes. A
 * test usually makes its folders and writes the bundle first and calls useTestPlatform afterwards,
 * because that call reads the bundle and the user defaults again from the paths it sets. The
 * socket helpers let the kernel choose a port and report it back, so tests running side by side do
 * not collide.
 */
#include "support/TestSupport.h"

#include "foundation/AtomicFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/Ascii.h"
#include "foundation/Bundle.h"
#include "foundation/Environment.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/RunLoopTesting.h"
#include "foundation/UserDefaults.h"

namespace lhtest {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
    // mkdtemp needs the six X at the end and overwrites them in place, hence a writable string of
    // its own rather than a temporary.
    std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
    // With the error code, a file that cannot be removed does not make the destructor throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The path has to be relative: joining an absolute one would replace the folder and write outside
// it. An existing file is overwritten.
std::string TempDir::write(const std::string& relative, const std::string& content) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

void writeInfoPlist(const std::string& bundleDir, const fnd::Value& dictionary) {
    fs::create_directories(bundleDir);
    fnd::writeXMLPlistFile(dictionary, bundleDir + "/Info.plist");
}

void writeBareHall(const TempDir& bundle, const fnd::Dictionary& info) {
    writeInfoPlist(bundle.path(), fnd::Value(info));
    bundle.write("data/project.manifest", R"({"version":"1.0.0"})");
    bundle.write("jsb-adapter/web-adapter.js", "");
}

std::shared_ptr<fnd::ManualClock> useTestPlatform(const std::string& bundleDir, const std::string& homeDir) {
    // Both paths are set before the reloads below, which would otherwise read the previous test's
    // bundle and home.
    fnd::Environment::setBundlePath(bundleDir);
    fnd::Environment::setHomePath(homeDir);
    fnd::Bundle::mainBundle().reload();
    fnd::UserDefaults::standardUserDefaults().reload();
    fnd::AtomicFile::reset();
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::RunLoopTestEnvironment().reset();
    fnd::RunLoopTestEnvironment().setClock(clock);
    fnd::LogSink::startCapture(false);
    return clock;
}

// A missing file gives an empty string, just as an empty file does, so a test that cares must
// check for existence itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int closedLoopbackPort() {
    // Without SO_REUSEADDR and never listening: no other socket can bind the port, none
    // accepts on it, and the kernel hands it to no outgoing connection. The socket is kept
    // open until the program ends.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    // The zeroed address asks for port 0, which makes the kernel pick a free one; getsockname then
    // tells which.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::fprintf(stderr, "closedLoopbackPort: no port could be reserved\n");
        // Stops the whole program, since any number returned here could be a port on which
        // something listens.
        std::abort();
    }
    return ntohs(a.sin_port);
}

// The caller owns the returned descriptor and closes it. On failure port is 0.
int listenOnLoopback(const char* host, int backlog, int& port) {
    port = 0;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    // Only a dotted address is accepted; inet_pton does not look up names, so "localhost" gives
    // -1.
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(s, backlog) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

// "OK\n" becomes "4f 4b 0a". The buffer holds a space, two digits and the final NUL; the unsigned
// char keeps bytes from 0x80 up from being widened into negative numbers with more digits.
std::string hexBytes(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
        out += b;
    }
    return out;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return fnd::ascii::hex(digest, length);
}

// Goes through the process's own descriptors, so the server library need not hand out its socket.
// A second listen on a socket that is already listening only changes its queue length, which the
// kernel still caps at its own limit.
int widenListenQueue(int port, int backlog) {
    int widened = 0;
    // Starts after the three standard streams; descriptors from 4096 up are not looked at.
    for (int fd = 3; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        // Passes over closed descriptors, those that are no sockets, and sockets that do not
        // listen.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
        // Other families, such as Unix sockets, get -1, which matches no port.
        int bound = a.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                    : a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                              : -1;
        if (bound == port && listen(fd, backlog) == 0) ++widened;
    }
    return widened;
}

}  // namespace lhtest
