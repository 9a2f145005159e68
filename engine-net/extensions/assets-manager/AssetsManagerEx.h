#pragma once
// AssetsManagerEx: the engine's hot-update manager for one storage folder. It reads the local
// manifest (the given file, or the copy a finished update left in the storage folder when that
// one is newer), fetches the remote version and project manifests from the URLs in the local
// manifest, compares versions, builds one download unit per new or changed asset, downloads the
// units into a temporary folder beside the storage folder, and when all have arrived moves them
// into the storage folder, removes the deleted assets and keeps the remote manifest as the new
// local one. The temporary manifest records each asset's progress, so that an unfinished update
// of the same remote version resumes where it stopped. The scripts may name a host URL that
// every unit of a fresh update is fetched from, in front of the remote package URL.
//
// What lands is checked: a unit whose body is not the manifest's size (when positive) or MD5
// (when 32 hexadecimal digits) fails, as does one that cannot be moved into place; a body is
// cut off as soon as it passes its size (or, with no size, the manager's limit), so a lying
// server never fills the disk. The units download side by side, but their events reach the
// callback one by one in unit order, as if fetched one after another. A folder that the storage
// folder does not have yet, holding nothing but landed units, moves into place whole; the local
// copy of the manifest is replaced (atomically) only when every unit has landed. Files are
// reached below the storage folders without following symbolic links; a storage path that
// passes through one below the engine's writable path is refused. One manager at a time works
// on a storage folder (a lock on the folder from the check to the end of the update); another
// is refused with a log line. The progress of the downloads is saved off the main thread, at
// most once a second, and the last save ends before anything is moved into place.
//
// Every call, and every event callback, is on the main thread; the downloads run on the
// downloader's worker. The manager owns its manifests, units, downloader and progress writer.
//
// Files: <storage>/project.manifest (the local copy after an update); beside the storage folder
// <storage>_temp/ with "project.manifest.temp" (the temporary manifest), "version.manifest" and
// "project.manifest" (the fetched remote manifests) and the downloaded assets.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extensions/assets-manager/Downloader.h"
#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "extensions/assets-manager/ManifestWriter.h"

namespace cc::extension {

class AssetsManagerEx {
public:
    // The update state, the number the scripts read with getState. PREDOWNLOAD_VERSION,
    // PREDOWNLOAD_MANIFEST and UNZIPPING are never entered by this manager (it has no compressed
    // assets); they keep their numbers.
    enum class State : int {
        UNINITED = 0,  // no local manifest
        UNCHECKED = 1,
        PREDOWNLOAD_VERSION = 2,
        DOWNLOADING_VERSION = 3,
        VERSION_LOADED = 4,
        PREDOWNLOAD_MANIFEST = 5,
        DOWNLOADING_MANIFEST = 6,
        MANIFEST_LOADED = 7,
        NEED_UPDATE = 8,
        READY_TO_UPDATE = 9,
        UPDATING = 10,
        UNZIPPING = 11,
        UP_TO_DATE = 12,
        FAIL_TO_UPDATE = 13,
    };

    // > 0 when versionA is newer, 0 when the same, < 0 when older.
    using VersionCompareHandle = std::function<int(const std::string& versionA, const std::string& versionB)>;
    using EventCallback = std::function<void(const EventAssetsManagerEx& event)>;

    // manifestUrl is found through the engine's file search paths; storagePath is made when missing.
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath);
    AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath, VersionCompareHandle handle);
    ~AssetsManagerEx();
    AssetsManagerEx(const AssetsManagerEx&) = delete;
    AssetsManagerEx& operator=(const AssetsManagerEx&) = delete;

    // Fetches the remote manifests and compares versions; a newer remote version gets its units
    // built at once, then NEW_VERSION_FOUND. Up to date: ALREADY_UP_TO_DATE.
    void checkUpdate();
    // Builds the download units; only in NEED_UPDATE.
    void prepareUpdate();
    // Starts the downloads, checking first when that has not been done.
    void update();
    // After a failed update: fetches again the units that failed.
    void downloadFailedAssets();

    State getState() const { return _updateState; }
    void setEventCallback(EventCallback callback) { _eventCallback = std::move(callback); }
    // Put in front of the remote package URL in the units of the next fresh update.
    void setHostUrl(const std::string& hostUrl) { _hostUrl = hostUrl; }

    // The most bytes a fetched manifest may have, and an asset whose manifest entry gives no
    // size (where the response gives no length either); a longer body fails its download as
    // soon as it passes the bound. An asset with a size may have no more than that.
    static constexpr int64_t kDefaultMaxManifestSize = int64_t{32} << 20;
    static constexpr int64_t kDefaultMaxUnsizedAssetSize = network::Downloader::kDefaultMaxSize;
    void setMaxManifestSize(int64_t bytes) { _maxManifestSize = bytes > 0 ? bytes : kDefaultMaxManifestSize; }
    void setMaxUnsizedAssetSize(int64_t bytes) {
        _maxUnsizedAssetSize = bytes > 0 ? bytes : kDefaultMaxUnsizedAssetSize;
    }

    const std::string& getStoragePath() const { return _storagePath; }
    const Manifest& getLocalManifest() const { return _localManifest; }
    const Manifest& getRemoteManifest() const { return _remoteManifest; }
    const Manifest& getTempManifest() const { return _tempManifest; }
    // Was the current unit list taken from an unfinished earlier update?
    bool isResuming() const { return _isResuming; }
    // The units of the current update (read by tests).
    const DownloadUnits& getDownloadUnits() const { return _downloadUnits; }

    // The default version comparison: dot-separated numbers ("1.10" is newer than "1.9"; a
    // missing or non-numeric part counts as 0).
    static int compareVersions(const std::string& versionA, const std::string& versionB);

private:
    enum class UpdateEntry { NONE, CHECK_UPDATE, DO_UPDATE };

    void setStoragePath(const std::string& storagePath);
    void loadLocalManifest(const std::string& manifestUrl);
    int compare(const std::string& versionA, const std::string& versionB) const;
    void startCheck(UpdateEntry entry);
    void downloadVersion();
    void onVersionDownloaded(bool ok, const std::string& error);
    void downloadManifest();
    void fetchManifest(const std::string& url, const std::string& path, const char* id);
    void onManifestDownloaded(bool ok, const std::string& error);
    void onNewVersion();
    void startUpdate();
    void onAssetDownloaded(const std::string& id);
    void onAssetFailed(const std::string& id, int errorCode, const std::string& error);
    void onDownloadUnitsFinished();
    void updateSucceed();
    void failUpdate(const std::string& message = "");
    bool lockStorage();
    void unlockStorage();
    network::DownloadTask taskFor(const DownloadUnit& unit) const;
    static bool isOwnFileName(const std::string& path);
    void finishCheck(State state, EventAssetsManagerEx::EventCode code, const std::string& message = "");
    void dispatchUpdateEvent(EventAssetsManagerEx::EventCode code, const std::string& assetId = "",
                             const std::string& message = "", int curleCode = 0);

    std::string _storagePath;
    std::string _tempStoragePath;
    std::string _cacheManifestPath;
    std::string _tempManifestPath;
    std::string _cacheVersionPath;
    std::string _remoteManifestPath;
    VersionCompareHandle _versionCompareHandle;
    EventCallback _eventCallback;
    State _updateState = State::UNINITED;
    UpdateEntry _updateEntry = UpdateEntry::NONE;
    Manifest _localManifest;
    Manifest _remoteManifest;
    Manifest _tempManifest;
    DownloadUnits _downloadUnits;
    DownloadUnits _failedUnits;
    DownloadUnits _allUnits;  // every unit of the current update, for failures found late
    std::unique_ptr<ManifestWriter> _progress;
    int _lockFd = -1;
    bool _isResuming = false;
    int _totalToDownload = 0;
    int _totalWaitToDownload = 0;
    int _downloadedFiles = 0;
    double _totalSize = 0;
    double _sizeCollected = 0;
    std::unique_ptr<network::Downloader> _downloader;
    std::string _hostUrl;
    int64_t _maxManifestSize = kDefaultMaxManifestSize;
    int64_t _maxUnsizedAssetSize = kDefaultMaxUnsizedAssetSize;
};

}  // namespace cc::extension
