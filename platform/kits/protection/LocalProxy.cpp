#include "kits/protection/LocalProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"

namespace protection {
namespace {

constexpr const char* kProxyProgram = "tinyproxy";
// Only hosts written as an address in 127.0.0.0/8 pass the filter; names are refused.
constexpr const char* kLoopbackFilter = "^127\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$";
constexpr const char* kRequestMarker = "]: Request (file descriptor ";
constexpr double kStartTimeoutSeconds = 5.0;

std::mutex g_pidsMutex;
std::set<pid_t>& livePids() {
    static auto* pids = new std::set<pid_t>();
    return *pids;
}

void killAllAtExit() {
    std::lock_guard<std::mutex> lock(g_pidsMutex);
    for (pid_t pid : livePids()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    livePids().clear();
}

bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

LocalProxy::LocalProxy(std::string folder, int port) : folder_(std::move(folder)), port_(port) {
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

bool LocalProxy::start() {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(killAllAtExit); });
    if (running()) return true;

    std::string filterPath = folder_ + "/filter";
    std::string configPath = folder_ + "/proxy-" + std::to_string(port_) + ".conf";
    {
        std::ofstream filter(filterPath);
        filter << kLoopbackFilter << "\n";
        std::ofstream conf(configPath);
        conf << "Port " << port_ << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 30\n"
             << "LogFile \"" << logPath_ << "\"\n"
             << "LogLevel Connect\n"
             << "MaxClients 1000\n"
             << "Allow 127.0.0.0/8\n"
             << "Filter \"" << filterPath << "\"\n"
             << "FilterURLs Off\n"
             << "FilterType ere\n"
             << "FilterDefaultDeny Yes\n";
        if (!filter || !conf) return false;
    }

    bool onMain = fnd::RunLoop::isMainThread();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        if (onMain) prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp(kProxyProgram, kProxyProgram, "-d", "-c", configPath.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    {
        std::lock_guard<std::mutex> lock(g_pidsMutex);
        livePids().insert(pid);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            {
                std::lock_guard<std::mutex> lock(g_pidsMutex);
                livePids().erase(pid_);
            }
            pid_ = -1;
            fnd::NSLog("protection kit: the local proxy on port " + std::to_string(port_) + " did not start");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void LocalProxy::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    {
        std::lock_guard<std::mutex> lock(g_pidsMutex);
        livePids().erase(pid_);
    }
    pid_ = -1;
}

std::vector<std::string> LocalProxy::requestLines() const {
    std::vector<std::string> out;
    std::ifstream log(logPath_);
    std::string line;
    while (std::getline(log, line)) {
        size_t at = line.find(kRequestMarker);
        if (at == std::string::npos) continue;
        size_t colon = line.find("): ", at);
        if (colon == std::string::npos) continue;
        out.push_back(line.substr(colon + 3));
    }
    return out;
}

}  // namespace protection
