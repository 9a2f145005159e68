#pragma once
// Pieces shared by the hot-update tests: running the main run loop (on its manual clock) while
// real downloads complete, and writing manifests.

#include <functional>
#include <string>
#include <vector>

namespace amtest {

// Runs the main run loop until done() holds, for at most `seconds` of wall time (the downloads
// are real; the loop's own clock stays where the test put it).
bool runMainUntil(const std::function<bool()>& done, double seconds = 20);

struct AssetEntry {
    std::string key;
    std::string md5;
    double size = 0;
    std::string path = "";  // "" for none (the key is the path)
};

// A manifest's JSON text; an empty URL or version is left out.
std::string manifestJSON(const std::string& version, const std::string& packageUrl, const std::string& manifestUrl,
                         const std::string& versionUrl, const std::vector<AssetEntry>& assets);

}  // namespace amtest
