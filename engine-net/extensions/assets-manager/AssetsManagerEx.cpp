#include "extensions/assets-manager/AssetsManagerEx.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Log.h"

namespace cc::extension {
namespace fs = std::filesystem;

namespace {
using Code = EventAssetsManagerEx::EventCode;

constexpr const char* kManifestFileName = "project.manifest";
constexpr const char* kTempManifestFileName = "project.manifest.temp";
constexpr const char* kVersionFileName = "version.manifest";
constexpr const char* kTempFolderSuffix = "_temp/";
constexpr const char* kVersionId = "@version";
constexpr const char* kManifestId = "@manifest";
constexpr const char* kMd5Query = "?md5=";

constexpr const char* kLogNoStoragePath = "AssetsManagerEx: no storage path given";
constexpr const char* kLogNoLocalManifest = "AssetsManagerEx: no local manifest file found: ";
constexpr const char* kLogVersionFailed = "AssetsManagerEx: no usable version manifest, fetching the project manifest: ";
constexpr const char* kLogNoManifestUrl = "AssetsManagerEx: the local manifest names no remote manifest URL";
constexpr const char* kLogMoveFailed = "AssetsManagerEx: cannot move the downloaded asset into the storage folder: ";
constexpr const char* kLogSaveFailed = "AssetsManagerEx: cannot save the manifest ";

void removeFolder(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void makeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

void save(const Manifest& manifest, const std::string& path) {
    if (!manifest.saveToFile(path)) fnd::NSLog(kLogSaveFailed + path);
}
}  // namespace

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath)
    : AssetsManagerEx(manifestUrl, storagePath, nullptr) {}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 VersionCompareHandle handle)
    : _versionCompareHandle(std::move(handle)), _downloader(std::make_unique<network::Downloader>()) {
    _downloader->onFileTaskSuccess = [this](const network::DownloadTask& task) {
        if (_updateState == State::DOWNLOADING_VERSION && task.identifier == kVersionId) onVersionDownloaded(true, "");
        else if (_updateState == State::DOWNLOADING_MANIFEST && task.identifier == kManifestId)
            onManifestDownloaded(true, "");
        else if (_updateState == State::UPDATING) onAssetDownloaded(task.identifier);
    };
    _downloader->onTaskError = [this](const network::DownloadTask& task, int errorCode, int, const std::string& error) {
        if (_updateState == State::DOWNLOADING_VERSION && task.identifier == kVersionId) onVersionDownloaded(false, error);
        else if (_updateState == State::DOWNLOADING_MANIFEST && task.identifier == kManifestId)
            onManifestDownloaded(false, error);
        else if (_updateState == State::UPDATING) onAssetFailed(task.identifier, errorCode, error);
    };
    setStoragePath(storagePath);
    if (!_storagePath.empty()) loadLocalManifest(manifestUrl);
}

AssetsManagerEx::~AssetsManagerEx() { _downloader.reset(); }

int AssetsManagerEx::compareVersions(const std::string& versionA, const std::string& versionB) {
    size_t a = 0, b = 0;
    while (a < versionA.size() || b < versionB.size()) {
        auto part = [](const std::string& v, size_t& at) {
            size_t dot = v.find('.', at);
            std::string piece = v.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            at = dot == std::string::npos ? v.size() : dot + 1;
            return std::strtoll(piece.c_str(), nullptr, 10);
        };
        long long x = part(versionA, a), y = part(versionB, b);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

int AssetsManagerEx::compare(const std::string& versionA, const std::string& versionB) const {
    return _versionCompareHandle ? _versionCompareHandle(versionA, versionB) : compareVersions(versionA, versionB);
}

void AssetsManagerEx::setStoragePath(const std::string& storagePath) {
    if (storagePath.empty()) {
        fnd::NSLog(kLogNoStoragePath);
        return;
    }
    _storagePath = storagePath.back() == '/' ? storagePath : storagePath + "/";
    _tempStoragePath = _storagePath.substr(0, _storagePath.size() - 1) + kTempFolderSuffix;
    _cacheManifestPath = _storagePath + kManifestFileName;
    _tempManifestPath = _tempStoragePath + kTempManifestFileName;
    _cacheVersionPath = _tempStoragePath + kVersionFileName;
    _remoteManifestPath = _tempStoragePath + kManifestFileName;
    makeFolder(_storagePath);
}

void AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    std::string fullPath = manifestUrl.empty() ? "" : FileUtils::getInstance()->fullPathForFilename(manifestUrl);
    if (fullPath.empty()) {
        fnd::NSLog(kLogNoLocalManifest + manifestUrl);
        return;
    }
    Manifest local;
    if (!local.parseFile(fullPath)) return;
    // The copy a finished update left behind wins when it is newer.
    std::error_code ec;
    if (fs::exists(_cacheManifestPath, ec) && !fs::equivalent(_cacheManifestPath, fullPath, ec)) {
        Manifest cached;
        if (cached.parseFile(_cacheManifestPath) && compare(local.getVersion(), cached.getVersion()) < 0)
            local = std::move(cached);
    }
    _localManifest = std::move(local);
    _updateState = State::UNCHECKED;

    if (fs::exists(_tempManifestPath, ec) && !_tempManifest.parseFile(_tempManifestPath)) removeFolder(_tempStoragePath);
}

void AssetsManagerEx::checkUpdate() {
    if (!_localManifest.isLoaded()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    switch (_updateState) {
        case State::UNCHECKED:
        case State::FAIL_TO_UPDATE: startCheck(UpdateEntry::CHECK_UPDATE); break;
        case State::UP_TO_DATE: dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE); break;
        case State::NEED_UPDATE:
        case State::READY_TO_UPDATE: dispatchUpdateEvent(Code::NEW_VERSION_FOUND); break;
        default: break;  // a check or the downloads are under way
    }
}

void AssetsManagerEx::update() {
    if (!_localManifest.isLoaded()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    switch (_updateState) {
        case State::UNCHECKED:
        case State::FAIL_TO_UPDATE: startCheck(UpdateEntry::DO_UPDATE); break;
        case State::NEED_UPDATE:
            prepareUpdate();
            startUpdate();
            break;
        case State::READY_TO_UPDATE: startUpdate(); break;
        case State::UP_TO_DATE: dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE); break;
        default: break;
    }
}

void AssetsManagerEx::startCheck(UpdateEntry entry) {
    _updateEntry = entry;
    makeFolder(_tempStoragePath);
    downloadVersion();
}

void AssetsManagerEx::downloadVersion() {
    const std::string& url = _localManifest.getVersionFileUrl();
    if (url.empty()) {
        downloadManifest();
        return;
    }
    _updateState = State::DOWNLOADING_VERSION;
    _downloader->createDownloadFileTask(url, _cacheVersionPath, kVersionId);
}

void AssetsManagerEx::onVersionDownloaded(bool ok, const std::string& error) {
    Manifest version;
    if (ok) {
        _updateState = State::VERSION_LOADED;
        ok = version.parseFile(_cacheVersionPath);
    }
    if (!ok) {
        fnd::NSLog(kLogVersionFailed + (error.empty() ? _cacheVersionPath : error));
        downloadManifest();
        return;
    }
    if (compare(_localManifest.getVersion(), version.getVersion()) >= 0) {
        finishCheck(State::UP_TO_DATE, Code::ALREADY_UP_TO_DATE);
        return;
    }
    downloadManifest();
}

void AssetsManagerEx::downloadManifest() {
    const std::string& url = _localManifest.getManifestFileUrl();
    if (url.empty()) {
        fnd::NSLog(kLogNoManifestUrl);
        finishCheck(State::UNCHECKED, Code::ERROR_DOWNLOAD_MANIFEST);
        return;
    }
    _updateState = State::DOWNLOADING_MANIFEST;
    _downloader->createDownloadFileTask(url, _remoteManifestPath, kManifestId);
}

void AssetsManagerEx::onManifestDownloaded(bool ok, const std::string& error) {
    if (!ok) {
        finishCheck(State::UNCHECKED, Code::ERROR_DOWNLOAD_MANIFEST, error);
        return;
    }
    _updateState = State::MANIFEST_LOADED;
    if (!_remoteManifest.parseFile(_remoteManifestPath)) {
        finishCheck(State::UNCHECKED, Code::ERROR_PARSE_MANIFEST);
        return;
    }
    if (compare(_localManifest.getVersion(), _remoteManifest.getVersion()) >= 0) {
        finishCheck(State::UP_TO_DATE, Code::ALREADY_UP_TO_DATE);
        return;
    }
    onNewVersion();
}

void AssetsManagerEx::finishCheck(State state, Code code, const std::string& message) {
    _updateState = state;
    _updateEntry = UpdateEntry::NONE;
    dispatchUpdateEvent(code, "", message);
}

// The units are built as soon as the newer version is known, before anyone hears of it.
void AssetsManagerEx::onNewVersion() {
    _updateState = State::NEED_UPDATE;
    prepareUpdate();
    UpdateEntry entry = _updateEntry;
    _updateEntry = UpdateEntry::NONE;
    if (entry == UpdateEntry::DO_UPDATE) startUpdate();
    else dispatchUpdateEvent(Code::NEW_VERSION_FOUND);
}

void AssetsManagerEx::prepareUpdate() {
    if (_updateState != State::NEED_UPDATE) return;
    _downloadUnits.clear();
    _failedUnits.clear();
    _isResuming = false;
    _totalToDownload = _totalWaitToDownload = _downloadedFiles = 0;
    _totalSize = _sizeCollected = 0;

    if (_tempManifest.isLoaded() && _tempManifest.isUpdating() &&
        _tempManifest.getVersion() == _remoteManifest.getVersion()) {
        _tempManifest.genResumeAssetsList(_tempStoragePath, &_downloadUnits);
        _isResuming = true;
        for (const auto& [id, unit] : _downloadUnits)
            if (unit.size > 0) _totalSize += unit.size;
        _totalToDownload = _totalWaitToDownload = static_cast<int>(_downloadUnits.size());
        _updateState = State::READY_TO_UPDATE;
        return;
    }

    if (_tempManifest.isLoaded()) {
        removeFolder(_tempStoragePath);  // an earlier update of another version, or finished
        makeFolder(_tempStoragePath);
    }
    _tempManifest = _remoteManifest;
    auto diff = _localManifest.genDiff(_remoteManifest);
    if (diff.empty()) {
        updateSucceed();
        return;
    }
    const std::string base = _hostUrl + _remoteManifest.getPackageUrl();
    for (const auto& [key, entry] : diff) {
        if (entry.type == DiffType::DELETED) continue;
        const ManifestAsset& asset = entry.asset;
        _downloadUnits[key] = DownloadUnit{key, base + asset.path + kMd5Query + asset.md5, _tempStoragePath + asset.path,
                                           asset.size};
        _tempManifest.setAssetDownloadState(key, DownloadState::UNSTARTED);
        _totalSize += asset.size;
    }
    _tempManifest.setUpdating(true);
    save(_tempManifest, _tempManifestPath);
    _totalToDownload = _totalWaitToDownload = static_cast<int>(_downloadUnits.size());
    _updateState = State::READY_TO_UPDATE;
}

void AssetsManagerEx::startUpdate() {
    if (_updateState != State::READY_TO_UPDATE) return;
    _updateState = State::UPDATING;
    if (_downloadUnits.empty()) {
        onDownloadUnitsFinished();
        return;
    }
    for (const auto& [id, unit] : _downloadUnits) _downloader->createDownloadFileTask(unit.srcUrl, unit.storagePath, id);
}

void AssetsManagerEx::downloadFailedAssets() {
    if (_updateState != State::FAIL_TO_UPDATE || _failedUnits.empty()) return;
    _downloadUnits.swap(_failedUnits);
    _failedUnits.clear();
    _totalWaitToDownload = static_cast<int>(_downloadUnits.size());
    _updateState = State::UPDATING;
    for (const auto& [id, unit] : _downloadUnits) _downloader->createDownloadFileTask(unit.srcUrl, unit.storagePath, id);
}

void AssetsManagerEx::onAssetDownloaded(const std::string& id) {
    auto unit = _downloadUnits.find(id);
    if (unit == _downloadUnits.end()) return;
    _tempManifest.setAssetDownloadState(id, DownloadState::SUCCESSED);
    save(_tempManifest, _tempManifestPath);
    ++_downloadedFiles;
    if (unit->second.size > 0) _sizeCollected += unit->second.size;
    --_totalWaitToDownload;
    dispatchUpdateEvent(Code::ASSET_UPDATED, id);
    dispatchUpdateEvent(Code::UPDATE_PROGRESSION, id);
    if (_updateState == State::UPDATING && _totalWaitToDownload == 0) onDownloadUnitsFinished();
}

void AssetsManagerEx::onAssetFailed(const std::string& id, int errorCode, const std::string& error) {
    auto unit = _downloadUnits.find(id);
    if (unit == _downloadUnits.end()) return;
    _failedUnits[id] = unit->second;
    --_totalWaitToDownload;
    dispatchUpdateEvent(Code::ERROR_UPDATING, id, error, errorCode);
    if (_updateState == State::UPDATING && _totalWaitToDownload == 0) onDownloadUnitsFinished();
}

void AssetsManagerEx::onDownloadUnitsFinished() {
    if (!_failedUnits.empty()) {
        save(_tempManifest, _tempManifestPath);
        _updateState = State::FAIL_TO_UPDATE;
        dispatchUpdateEvent(Code::UPDATE_FAILED);
        return;
    }
    updateSucceed();
}

void AssetsManagerEx::updateSucceed() {
    std::error_code ec;
    for (const auto& [key, asset] : _tempManifest.getAssets()) {
        if (asset.downloadState != DownloadState::SUCCESSED) continue;
        fs::path destination = _storagePath + asset.path;
        fs::create_directories(destination.parent_path(), ec);
        fs::rename(_tempStoragePath + asset.path, destination, ec);
        if (ec) fnd::NSLog(kLogMoveFailed + asset.path);
    }
    for (const auto& [key, entry] : _localManifest.genDiff(_tempManifest))
        if (entry.type == DiffType::DELETED) fs::remove(_storagePath + entry.asset.path, ec);

    Manifest updated = _tempManifest;
    updated.clearUpdateMarks();
    save(updated, _cacheManifestPath);
    removeFolder(_tempStoragePath);
    _localManifest = std::move(updated);
    _tempManifest = Manifest();
    _updateState = State::UP_TO_DATE;
    _updateEntry = UpdateEntry::NONE;
    dispatchUpdateEvent(Code::UPDATE_FINISHED);
}

void AssetsManagerEx::dispatchUpdateEvent(Code code, const std::string& assetId, const std::string& message,
                                          int curleCode) {
    if (!_eventCallback) return;
    EventAssetsManagerEx event;
    event.code = code;
    event.assetId = assetId;
    event.message = message;
    event.curleCode = curleCode;
    event.downloadedBytes = _sizeCollected;
    event.totalBytes = _totalSize;
    event.downloadedFiles = _downloadedFiles;
    event.totalFiles = _totalToDownload;
    event.percent = _totalSize > 0 ? _sizeCollected / _totalSize * 100.0 : 0;
    event.percentByFile = _totalToDownload > 0 ? 100.0 * _downloadedFiles / _totalToDownload : 0;
    EventCallback callback = _eventCallback;  // the callback may replace itself
    callback(event);
}

}  // namespace cc::extension
