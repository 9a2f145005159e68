#pragma once
// Manifest: one hot-update manifest (JSON): version, package URL, the URLs of the remote
// project and version manifests, search paths and the assets by key (path, md5, size and, in
// a temporary manifest, each asset's download state and the "updating" mark). Asset paths
// that are absolute or climb out of the storage folder are refused when the manifest is read.
// A plain value; main thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cc::extension {

enum class DownloadState : int { UNMARKED = 0, UNSTARTED = 1, DOWNLOADING = 2, SUCCESSED = 3 };
enum class DiffType { ADDED, DELETED, MODIFIED };

struct ManifestAsset {
    std::string md5;
    std::string path;
    int64_t size = 0;
    DownloadState downloadState = DownloadState::UNMARKED;
};

struct AssetDiff {
    ManifestAsset asset;
    DiffType type = DiffType::ADDED;
};

// One file to download: its key, where from, where to, and its size and md5 from the manifest.
struct DownloadUnit {
    std::string customId;
    std::string srcUrl;
    std::string storagePath;
    int64_t size = 0;
    std::string md5;
};
using DownloadUnits = std::map<std::string, DownloadUnit>;

class Manifest {
public:
    // Replaces this manifest with the text's content; not loaded (and logged) when the text is
    // not a JSON object. fileName only names the source in log lines.
    void parseJSONString(const std::string& text, const std::string& fileName);
    // False (logged) when the file cannot be read or holds no manifest.
    bool parseFile(const std::string& path);
    // Replaces the file through the atomic writer: false, and the old file as it was, on failure.
    bool saveToFile(const std::string& path) const;

    bool isLoaded() const { return _loaded; }
    const std::string& getVersion() const { return _version; }
    const std::string& getPackageUrl() const { return _packageUrl; }
    const std::string& getManifestFileUrl() const { return _remoteManifestUrl; }
    const std::string& getVersionFileUrl() const { return _remoteVersionUrl; }
    const std::vector<std::string>& getSearchPaths() const { return _searchPaths; }
    const std::map<std::string, ManifestAsset>& getAssets() const { return _assets; }

    // What the other manifest adds, changes (by md5) and drops, by key.
    std::map<std::string, AssetDiff> genDiff(const Manifest& other) const;

    // ---- the marks of a temporary manifest ----
    bool isUpdating() const { return _updating; }
    void setUpdating(bool updating) { _updating = updating; }
    void setAssetDownloadState(const std::string& key, DownloadState state);
    // The units of an unfinished update: every asset marked not started or downloading, from
    // the package URL followed by its path (no query), stored under the temporary folder.
    void genResumeAssetsList(const std::string& tempStoragePath, DownloadUnits* units) const;
    // Drops the updating mark and every asset's download state.
    void clearUpdateMarks();

    // Does the path stay inside the folder it is put under (relative, no ".." part, no zero byte)?
    static bool isSafeAssetPath(const std::string& path);

private:
    bool _loaded = false;
    std::string _version, _packageUrl, _remoteManifestUrl, _remoteVersionUrl;
    std::vector<std::string> _searchPaths;
    std::map<std::string, ManifestAsset> _assets;
    bool _updating = false;
};

}  // namespace cc::extension
