/*
 * Keeps the bundle and home paths of the process behind one mutex and hands out copies. The
 * documents and preferences paths are built from the home path, so asking for one of them first
 * can settle the default home and create its folders.
 */
#include "foundation/Environment.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "foundation/AtomicFile.h"

namespace fnd {
namespace {
std::mutex g_m;
constexpr const char* kStoreFolders[] = {"/Library/Preferences", "/Library/Keychains"};
// Never destroyed: work on other threads may still look a path up while the program ends.
std::string& g_bundle = *new std::string(".");
std::string& g_home = *new std::string();
std::string defaultHomeFolder() {
    // An empty variable counts as unset. XDG_DATA_HOME=/data gives /data/lanternhall; with neither
    // variable set the result is /tmp/.local/share/lanternhall.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/lanternhall";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/lanternhall";
}
}  // namespace

void Environment::setBundlePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_m);
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    // Normalising works on the text alone and follows no links: /a/x/../b/ becomes /a/b/, and the
    // loop below then drops the last slash but keeps a bare "/".
    g_bundle = ec ? path : abs.lexically_normal().string();
    while (g_bundle.size() > 1 && g_bundle.back() == '/') g_bundle.pop_back();
}

void Environment::setHomePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_m);
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    g_home = ec ? path : abs.lexically_normal().string();
    while (g_home.size() > 1 && g_home.back() == '/') g_home.pop_back();
    std::filesystem::create_directories(g_home + "/Documents", ec);
    std::filesystem::create_directories(g_home + "/Library/Preferences", ec);
    // Writes of the stored defaults and the keychain that a killed launch left unfinished.
    for (const char* folder : kStoreFolders) AtomicFile::removeLeftovers(g_home + folder);
}

std::string Environment::bundlePath() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_bundle;
}

std::string Environment::homePath() {
    {
        std::lock_guard<std::mutex> lock(g_m);
        if (!g_home.empty()) return g_home;
    }
    // The lock above is released first because setHomePath takes the same mutex, which is not
    // recursive.
    setHomePath(defaultHomePath());
    std::lock_guard<std::mutex> lock(g_m);
    return g_home;
}

std::string Environment::defaultHomePath() { return defaultHomeFolder(); }

std::string Environment::documentsPath() { return homePath() + "/Documents"; }
std::string Environment::preferencesPath() { return homePath() + "/Library/Preferences"; }

}  // namespace fnd
