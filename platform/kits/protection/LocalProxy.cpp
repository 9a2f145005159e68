#include "kits/protection/LocalProxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/ChildProcess.h"
#include "foundation/Log.h"

namespace protection {
namespace {

constexpr const char* kProxyPath = "/usr/sbin/squid";
constexpr const char* kProxyProgram = "squid";
constexpr const char* kRelayProgram = "lh_kit_relay";
// Only hosts written as an address in 127.0.0.0/8 pass; names are refused (never looked up).
constexpr const char* kLoopbackHost = "^127\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$";
// The proxy's log shows each request as it is read, before it is answered: this line, a
// line of dashes, then the request line.
constexpr const char* kRequestMarker = "HTTP Client REQUEST:";
// When the program runs as root the proxy takes this user, which must be able to write the
// proxy's folder.
constexpr const char* kProxyUser = "proxy";
constexpr double kStartTimeoutSeconds = 5.0;
constexpr int kAcceptWaitMilliseconds = 100;  // for one connection to the new proxy's port
// A proxy told to end gets this long to do so before it is killed. Squid's own orderly end
// takes over a second; nothing is lost by cutting it short, since its log is written as it
// goes and it keeps nothing else.
constexpr auto kStopDeadline = std::chrono::milliseconds(100);

// Squid's service names are letters and digits only, at most this many.
constexpr size_t kServiceNameLimit = 32;
constexpr size_t kFolderTagLength = 6;

// The start of the service names of the proxies in a folder: "lhkit", the last letters and
// digits of the folder's name (the random ones of a made folder), "p".
std::string servicePrefixFor(const std::string& folder) {
    std::string tag;
    for (char c : std::filesystem::path(folder).filename().string())
        if (std::isalnum(static_cast<unsigned char>(c))) tag += c;
    if (tag.size() > kFolderTagLength) tag = tag.substr(tag.size() - kFolderTagLength);
    return "lhkit" + tag + "p";
}

// Each proxy's service name, which also names its shared-memory segments: one of its folder
// and port, so that proxies running side by side (in this program or another) never share
// them, and the segments of a proxy that was killed with its program can be told by its
// folder.
std::string serviceNameFor(const std::string& folder, int port) {
    std::string name = servicePrefixFor(folder) + std::to_string(port);
    return name.size() <= kServiceNameLimit ? name : name.substr(0, kServiceNameLimit);
}

// A proxy that is killed leaves its segments behind; they are removed once it has ended (and
// before a proxy of the same name starts). The relay has none (no name).
void removeSegments(const std::string& serviceName) {
    if (serviceName.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(serviceName + "-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
}

// The relay program: where the build put it, else beside the running program.
std::string relayPath() {
#ifdef LH_KIT_RELAY_PATH
    if (access(LH_KIT_RELAY_PATH, X_OK) == 0) return LH_KIT_RELAY_PATH;
#endif
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return kRelayProgram;
    return (self.parent_path() / kRelayProgram).string();
}

std::mutex g_pidsMutex;
// Running proxies and their service names (empty for the relay).
std::map<pid_t, std::string>& livePids() {
    static auto* pids = new std::map<pid_t, std::string>();
    return *pids;
}

// SIGTERM to each, then SIGKILL to those still there once the deadline has passed: never a
// wait without an end. How each ended (its wait status; -1 when it could not be told).
std::map<pid_t, int> endProcesses(const std::vector<pid_t>& pids) {
    std::map<pid_t, int> ended;
    for (pid_t pid : pids) kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    std::vector<pid_t> left = pids;
    while (!left.empty()) {
        std::erase_if(left, [&ended](pid_t pid) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) ended[pid] = status;
            else if (r < 0 && errno != EINTR) ended[pid] = -1;
            return r == pid || (r < 0 && errno != EINTR);
        });
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (pid_t pid : left) {
        kill(pid, SIGKILL);
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        ended[pid] = r == pid ? status : -1;
    }
    return ended;
}

}  // namespace

void LocalProxy::stopEverything() {
    std::lock_guard<std::mutex> lock(g_pidsMutex);
    std::vector<pid_t> pids;
    for (const auto& [pid, name] : livePids()) pids.push_back(pid);
    endProcesses(pids);
    for (const auto& [pid, name] : livePids()) removeSegments(name);
    livePids().clear();
}

void LocalProxy::removeLeftoversOf(const std::string& folder) {
    // Digits follow the prefix: "lhkitAbC123p4" never takes the segments of "lhkitAbC123pp".
    std::error_code ec;
    const std::string prefix = servicePrefixFor(folder);
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() && std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
            std::filesystem::remove(entry.path(), ec);
    }
}

void LocalProxy::stopAll(const std::vector<LocalProxy*>& proxies) {
    std::vector<pid_t> pids;
    for (LocalProxy* p : proxies)
        if (p && p->pid_ > 0) pids.push_back(p->pid_);
    const std::map<pid_t, int> ended = endProcesses(pids);
    std::lock_guard<std::mutex> lock(g_pidsMutex);
    for (LocalProxy* p : proxies) {
        if (!p || p->pid_ <= 0) continue;
        p->endStatus_ = ended.at(p->pid_);
        livePids().erase(p->pid_);
        p->pid_ = -1;
        if (p->program_ == Program::squid) removeSegments(serviceNameFor(p->folder_, p->port_));
    }
}

namespace {

// Whether 127.0.0.1:port takes a connection within the wait. The wait is bounded: a listener
// whose queue is full (one that does not accept) lets a blocking connect wait for minutes.
bool accepts(int port, int waitMilliseconds) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = poll(&p, 1, waitMilliseconds) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(s);
    return ok;
}

// Whether the listening socket on 127.0.0.1:port belongs to the process. The port was free when
// it was chosen, but another program may have taken it before the proxy bound it: then the
// port accepts, yet not for this proxy. True as well when the process's sockets cannot be read
// (nothing to tell either way).
bool listensFor(pid_t pid, int port) {
    std::ifstream table("/proc/net/tcp");
    if (!table) return true;
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::set<std::string> inodes;
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (localAddress == local && state == "0A") inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec) return true;
    for (const auto& fd : fds) {
        std::error_code linkError;
        auto target = std::filesystem::read_symlink(fd.path(), linkError);
        if (!linkError && inodes.count(target.string())) return true;
    }
    return false;
}

}  // namespace

LocalProxy::LocalProxy(std::string folder, int port, Program program)
    : folder_(std::move(folder)), port_(port), program_(program) {
    logPath_ = folder_ + "/proxy-" + std::to_string(port_) + ".log";
}

LocalProxy::~LocalProxy() { stop(); }

int LocalProxy::freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool LocalProxy::start() { return launch() && awaitReady(); }

bool LocalProxy::launch() {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(stopEverything); });
    if (running()) return true;
    return program_ == Program::relay ? launchRelay() : launchSquid();
}

bool LocalProxy::launchSquid() {
    std::string configPath = folder_ + "/proxy-" + std::to_string(port_) + ".conf";
    {
        std::ofstream conf(configPath);
        conf << "http_port 127.0.0.1:" << port_ << "\n"
             << "acl kit_clients src 127.0.0.0/8\n"
             << "acl loopback_hosts dstdom_regex " << kLoopbackHost << "\n"
             << "http_access deny !loopback_hosts\n"
             << "http_access allow kit_clients\n"
             << "http_access deny all\n"
             // A relay and nothing more: no cache, no helpers, no lookups, quick to end.
             << "cache deny all\n"
             << "cache_mem 0\n"
             << "pinger_enable off\n"
             << "netdb_filename none\n"
             << "pid_filename none\n"
             << "access_log none\n"
             << "cache_log stdio:" << logPath_ << "\n"
             << "debug_options ALL,0 11,2\n"
             << "coredump_dir " << folder_ << "\n"
             << "visible_hostname lanternhall-protection\n"
             << "forwarded_for delete\n"
             // No table of clients: less work per request.
             << "client_db off\n"
             << "shutdown_lifetime 0 seconds\n"
             << "connect_timeout 30 seconds\n"
             << "read_timeout 30 seconds\n";
        if (!conf) return false;
    }
    fnd::ChildProcessOptions options;
    if (geteuid() == 0) {
        // The proxy never runs as root: it starts as its own user, which then writes the log
        // here. (Left to the proxy, the change of user would come after the start and clear
        // the signal that ends it with this program.)
        if (passwd* pw = getpwnam(kProxyUser)) {
            if (chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
            options.user = pw->pw_uid;
            options.group = pw->pw_gid;
        }
    }

    const std::string serviceName = serviceNameFor(folder_, port_);
    removeSegments(serviceName);
    // The proxy stamps every log line with the local time; with no TZ in its environment the C
    // library looks at /etc/localtime again for each line. Named explicitly, it is read once.
    std::vector<std::string> environment;
    bool hasTimeZone = false;
    for (char** e = environ; *e; ++e) {
        environment.emplace_back(*e);
        if (environment.back().rfind("TZ=", 0) == 0) hasTimeZone = true;
    }
    if (!hasTimeZone) environment.emplace_back("TZ=:/etc/localtime");
    options.programs = {kProxyPath, kProxyProgram};
    options.arguments = {kProxyProgram, "-n", serviceName, "-N", "-f", configPath};
    options.environment = std::move(environment);
    if (!spawn(std::move(options))) return false;
    std::lock_guard<std::mutex> lock(g_pidsMutex);
    livePids()[pid_] = serviceName;
    return true;
}

bool LocalProxy::launchRelay() {
    const std::string path = relayPath();
    const std::string port = std::to_string(port_);
    // The relay says on its standard error what it could not make sense of.
    const std::string errPath = folder_ + "/relay-" + port + ".err";
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    fnd::ChildProcessOptions options;
    options.programs = {path, kRelayProgram};
    options.arguments = {kRelayProgram, port, logPath_};
    options.standardError = errFd;
    bool spawned = spawn(std::move(options));
    if (errFd >= 0) close(errFd);
    if (!spawned) return false;
    std::lock_guard<std::mutex> lock(g_pidsMutex);
    livePids()[pid_] = std::string();
    return true;
}

bool LocalProxy::spawn(fnd::ChildProcessOptions options) {
    // The process group is the proxy's own: this program ends it once its connections through
    // it are closed, not when a terminal's Ctrl-C reaches this program's group.
    options.ownProcessGroup = true;
    pid_t pid = fnd::startChildProcess(options);
    if (pid < 0) {
        fnd::NSLog("protection kit: the local proxy on port " + std::to_string(port_) + " could not be started: " +
                   std::strerror(errno));
        return false;
    }
    pid_ = pid;
    return true;
}

bool LocalProxy::awaitReady() {
    if (!running()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_, kAcceptWaitMilliseconds) && listensFor(pid_, port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            endStatus_ = status;
            {
                std::lock_guard<std::mutex> lock(g_pidsMutex);
                livePids().erase(pid_);
            }
            pid_ = -1;
            if (program_ == Program::squid) removeSegments(serviceNameFor(folder_, port_));
            fnd::NSLog("protection kit: the local proxy on port " + std::to_string(port_) + " did not start");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop();
    return false;
}

void LocalProxy::stop() { stopAll({this}); }

std::vector<std::string> LocalProxy::requestLines() const {
    std::vector<std::string> out;
    std::ifstream log(logPath_);
    std::string line;
    if (program_ == Program::relay) {
        // One request line a line.
        while (std::getline(log, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    // After each marker: the dashes, then the request line.
    int afterMarker = 0;
    while (std::getline(log, line)) {
        if (afterMarker == 2) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
            afterMarker = 0;
        } else if (afterMarker == 1) {
            afterMarker = line.rfind("---", 0) == 0 ? 2 : 0;
        } else if (line.find(kRequestMarker) != std::string::npos) {
            afterMarker = 1;
        }
    }
    return out;
}

}  // namespace protection
