#pragma once
// Where the app lives on this machine: its bundle folder and its container (home) folder
// with Documents/ and Library/Preferences/. The host or a test sets both before launch.

#include <string>

namespace fnd {

class Environment {
public:
    static void setBundlePath(const std::string& path);
    // Creates Documents/ and Library/Preferences/; removes what unfinished writes of processes
    // now gone left in the folders of the stored defaults and the keychain.
    static void setHomePath(const std::string& path);
    static std::string bundlePath();
    static std::string homePath();  // the default home when none was set
    // $XDG_DATA_HOME/lanternhall, or ~/.local/share/lanternhall
    static std::string defaultHomePath();
    static std::string documentsPath();    // no trailing "/"
    static std::string preferencesPath();  // no trailing "/"
};

// NSHomeDirectory()
inline std::string NSHomeDirectory() { return Environment::homePath(); }

}  // namespace fnd
