/*
 * Brings a storage folder of assets up to the version of a downloaded manifest. A check fetches
 * the version file, then the project manifest, and compares versions; a newer one becomes a list
 * of download units, fetched into a temporary folder and moved into storage once none is missing.
 * _updateState decides which calls and download answers count at a given moment. The temporary
 * manifest records the progress of each asset, so a later launch can resume, and a lock on the
 * storage folder is held while a check or an update is under way.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cocos/platform/FileUtils.h"
#include "foundation/Ascii.h"
#include "foundation/Bundle.h"
#include "foundation/FolderBeneath.h"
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
constexpr const char* kBundleManifestFolder = "data";

constexpr const char* kLogNoStoragePath = "AssetsManagerEx: no storage path given";
constexpr const char* kLogNoLocalManifest = "AssetsManagerEx: no local manifest file found: ";
constexpr const char* kLogVersionFailed = "AssetsManagerEx: no usable version manifest, fetching the project manifest: ";
constexpr const char* kLogNoManifestUrl = "AssetsManagerEx: the local manifest names no remote manifest URL";
constexpr const char* kLogMoveFailed = "AssetsManagerEx: cannot move the downloaded asset into the storage folder: ";
constexpr const char* kLogSaveFailed = "AssetsManagerEx: cannot save the manifest ";
constexpr const char* kLogCachedUnreadable = "AssetsManagerEx: ignored the manifest that does not read: ";
constexpr const char* kLogLinkedStorage =
    "AssetsManagerEx: refused the storage path, it passes through a symbolic link: ";
constexpr const char* kLogBusyStorage = "AssetsManagerEx: another manager is updating the storage folder ";
constexpr const char* kLogOwnFileName = "AssetsManagerEx: refused the asset named like a file of the manager: ";
constexpr const char* kBusyMessage = "another manager is updating this storage folder";
constexpr const char* kUnitNotLanded = "the downloaded asset did not land in the storage folder: ";
constexpr const char* kManifestNotSaved = "cannot save the manifest";

// The MD5 of the file open at fd, in lower-case hexadecimal; "" when it cannot be read.
std::string md5OfFile(int fd) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char buffer[65536];
    ssize_t n;
    // Reading starts at the descriptor's current position, so fd must be freshly opened for the
    // digest to cover the whole file.
    bool ok = true;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            // A signal interrupted the read before any byte came; it is simply tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The digest is finished after a failed read too, so the context is freed in one place; the
    // result is then dropped.
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (!ok) return "";
    return fnd::ascii::hex(digest, length);
}

// Errors are not reported: a folder that is already gone is as good as one removed.
void removeFolder(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void makeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

bool save(const Manifest& manifest, const std::string& path) {
    if (manifest.saveToFile(path)) return true;
    fnd::NSLog(kLogSaveFailed + path);
    return false;
}

// With O_NOFOLLOW the open fails on a symbolic link instead of entering its target; O_CLOEXEC
// keeps the descriptor out of programs the process starts.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "a/b/c" gives "a/b", and "a" gives "", which stands for the root itself.
std::string parentOf(const std::string& folder) {
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "" : folder.substr(0, slash);
}

std::string lastOf(const std::string& folder) {
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Is the folder a plain relative one: no empty, "." or ".." component?
bool isPlainFolder(const std::string& folder) {
    if (folder.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = folder.find('/', start);
        std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The parts of "a/b/" are "a", "b" and "", so a slash at the end, at the start or doubled
        // makes the folder fail.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// The folders below one root that a move into place uses, each opened once beneath the root
// without following links, and closed with the object.
class FolderSet {
public:
    explicit FolderSet(std::string root) : root_(std::move(root)) {}
    // Not copyable, because two copies would close the same descriptors twice.
    FolderSet(const FolderSet&) = delete;
    FolderSet& operator=(const FolderSet&) = delete;
    ~FolderSet() {
        for (const auto& [folder, fd] : fds_) ::close(fd);
    }
    // The folder (made with its parents when `create`), or -1 with errno set.
    int open(const std::string& folder, bool create) {
        auto it = fds_.find(folder);
        if (it != fds_.end()) return it->second;
        // Only a success is remembered. A folder missing now can therefore still be made by a
        // later call with create, as install does after tryMoveWhole found none.
        int fd = fnd::openFolderBeneath(root_, folder, create);
        if (fd >= 0) fds_.emplace(folder, fd);
        return fd;
    }

private:
    std::string root_;
    std::unordered_map<std::string, int> fds_;
};

// Moves the downloaded assets of an update from the temporary folder into the storage folder.
// A folder that the storage folder does not have yet, and that in the temporary folder holds
// nothing but folders and files of assets that landed, is moved whole, in one step; every
// other asset is moved on its own.
class Installer {
public:
    Installer(const std::string& tempRoot, const std::string& storageRoot, std::unordered_set<std::string> landing)
        : temp_(tempRoot), storage_(storageRoot), landing_(std::move(landing)) {}

    FolderSet& storage() { return storage_; }

    // Moves one asset, never through a link. An asset no longer in the temporary folder has
    // landed already when the storage folder holds it (with its MD5, where the manifest gives one).
    bool install(const ManifestAsset& asset, std::string* error) {
        std::string folder, name;
        fnd::splitRelativePath(asset.path, &folder, &name);
        // Asked first, because the question may itself carry out the move: for the first asset of
        // a new folder the whole folder goes over, and the assets after it find their files
        // already in place.
        if (movedWhole(folder)) return true;
        int from = temp_.open(folder, false);
        int err = from < 0 ? errno : 0;
        // Opened even when the source folder is missing, since the asset may have landed earlier
        // and is then looked for here.
        int to = storage_.open(folder, true);
        if (to < 0) err = errno;
        if (from >= 0 && to >= 0) {
            // The rename replaces an older file of that name in one step, so a reader finds the
            // old content or the new, never a part. It works only within one file system.
            if (::renameat(from, name.c_str(), to, name.c_str()) == 0) return true;
            err = errno;
        }
        bool ok = false;
        struct stat st {};
        // The way back in for an interrupted update: if an earlier run moved this file and then
        // stopped, the source is gone and the target is there. It counts only as a regular file of
        // the listed size; a listed size of 0 or less accepts any size.
        if (to >= 0 && (from < 0 || err == ENOENT) && ::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && (asset.size <= 0 || st.st_size == asset.size)) {
            ok = true;
            // Without a well-formed MD5 in the manifest, the type and size tests alone decide.
            if (network::isMd5Text(asset.md5)) {
                int fd = ::openat(to, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                ok = fd >= 0 && md5OfFile(fd) == fnd::ascii::lower(asset.md5);
                if (fd >= 0) ::close(fd);
            }
        }
        if (!ok && error) *error = std::strerror(err);
        return ok;
    }

private:
    // Is the asset's folder (or one above it) in place already, moved whole by this object?
    bool movedWhole(const std::string& folder) {
        // An asset directly in the root has the folder "" and is always moved on its own.
        if (!isPlainFolder(folder)) return false;
        size_t end = 0;
        for (;;) {
            // Goes from the outermost folder inwards: "a/b" is tried as "a" and then as "a/b".
            // When "a" can move whole, everything below it has moved too, so the inner folder need
            // not be looked at.
            end = folder.find('/', end + 1);
            std::string prefix = folder.substr(0, end);
            if (moved_.count(prefix)) return true;
            // A refusal is remembered, so the contents of a folder are examined once and not again
            // for each asset in it.
            if (!present_.count(prefix)) {
                if (tryMoveWhole(prefix)) {
                    moved_.insert(prefix);
                    return true;
                }
                present_.insert(prefix);  // there, or to be made: its assets move one by one
            }
            if (end == std::string::npos) return false;
        }
    }

    bool tryMoveWhole(const std::string& folder) {
        const std::string parent = parentOf(folder), last = lastOf(folder);
        // Not created here: when the parent is missing from the storage folder, the move is
        // refused and the assets below it go one by one.
        int to = storage_.open(parent, false);
        struct stat st {};
        // The target must be absent, and only ENOENT proves that. A link of that name also counts
        // as present, since it is not followed, and any other error refuses the move as well.
        if (to < 0 || ::fstatat(to, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
        int from = temp_.open(parent, false);
        if (from < 0) return false;
        int fd = ::openat(from, last.c_str(), kFolderFlags);
        if (fd < 0 || !holdsOnlyLanding(fd, folder)) return false;  // closes fd
        // RENAME_NOREPLACE makes the rename fail if something took the name after the test above;
        // the assets then move singly.
        return ::renameat2(from, last.c_str(), to, last.c_str(), RENAME_NOREPLACE) == 0;
    }

    // Does the open folder (closed here) hold files of landing assets, and nothing but them and
    // folders that do the same?
    bool holdsOnlyLanding(int fd, const std::string& folder) {
        bool any = false;
        // From here the directory stream owns the descriptor, and closedir closes it; only when
        // the stream cannot be made is it closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        bool only = true;
        while (only) {
            // readdir returns null both at the end and on an error, and errno alone tells them
            // apart, so it must be zero before the call.
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (!entry) {
                only = errno == 0;
                break;
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            unsigned char type = entry->d_type;
            // Some file systems do not report the type with the entry; then the entry itself is
            // asked, without following a link.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) type = DT_UNKNOWN;
                else type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            any = true;
            if (type == DT_REG) {
                // One file that is not landing, such as a leftover of a failed download, keeps the
                // whole folder back.
                only = landing_.count(path) > 0;
            } else if (type == DT_DIR) {
                // The nested call takes over the descriptor and closes it.
                int sub = ::openat(::dirfd(dir), name.c_str(), kFolderFlags);
                only = sub >= 0 && holdsOnlyLanding(sub, path);
            } else {
                // Links, pipes and entries of unknown type keep the folder back too.
                only = false;
            }
        }
        ::closedir(dir);
        // An empty folder is refused, here and at any depth, as it holds no landing asset.
        return only && any;
    }

    FolderSet temp_, storage_;
    std::unordered_set<std::string> landing_;  // the paths of the assets that land
    std::unordered_set<std::string> moved_;    // folders moved whole
    std::unordered_set<std::string> present_;  // folders whose assets move one by one
};
}  // namespace

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath)
    : AssetsManagerEx(manifestUrl, storagePath, nullptr) {}

AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 VersionCompareHandle handle)
    : _versionCompareHandle(std::move(handle)), _downloader(std::make_unique<network::Downloader>()) {
    // An answer must match both the current state and the identifier expected in it, so a late
    // answer from a stage already left changes nothing.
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
    // The paths come first, because loadLocalManifest reads the cached and the temporary manifest
    // from them. An empty or refused storage path leaves _storagePath empty, and no local manifest
    // is loaded.
    setStoragePath(storagePath);
    if (!_storagePath.empty()) loadLocalManifest(manifestUrl);
}

AssetsManagerEx::~AssetsManagerEx() {
    // The downloader goes first, because its callbacks use this object. The lock is let go last,
    // once the downloader and the progress writer are both gone.
    _downloader.reset();
    _progress.reset();
    unlockStorage();
}

// These names are taken in the top folder, where an asset would overwrite the manager's own
// records. Only the whole relative path is compared: "project.manifest" is refused, while
// "data/project.manifest" is an ordinary asset.
bool AssetsManagerEx::isOwnFileName(const std::string& path) {
    return path == kManifestFileName || path == kTempManifestFileName || path == kVersionFileName;
}

// Held from the start of a check to the end of the update, so that two managers never write
// one storage folder at once. flock() locks belong to the open folder, so a second manager of
// this process is refused as one of another process is.
bool AssetsManagerEx::lockStorage() {
    // Taking a lock already held succeeds, so one unlockStorage() releases it however often it was
    // asked for.
    if (_lockFd >= 0) return true;
    int fd = ::open(_storagePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes a busy folder fail at once instead of blocking the calling thread.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    _lockFd = fd;
    return true;
}

void AssetsManagerEx::unlockStorage() {
    if (_lockFd < 0) return;
    ::flock(_lockFd, LOCK_UN);
    ::close(_lockFd);
    _lockFd = -1;
}

network::DownloadTask AssetsManagerEx::taskFor(const DownloadUnit& unit) const {
    network::DownloadTask task;
    task.identifier = unit.customId;
    task.requestURL = unit.srcUrl;
    task.storagePath = unit.storagePath;
    task.storageRoot = _tempStoragePath;
    task.expectedSize = unit.size;
    task.expectedMd5 = unit.md5;
    task.maxSize = _maxUnsizedAssetSize;
    task.writeInPlace = true;  // installed only once marked as landed, after its checks
    return task;
}

// Compares the parts between the dots as numbers, so "1.10" is newer than "1.9", and a missing
// part counts as 0, so "1.2" equals "1.2.0". The answer is 1 when versionA is newer, -1 when it is
// older and 0 when they are the same.
int AssetsManagerEx::compareVersions(const std::string& versionA, const std::string& versionB) {
    size_t a = 0, b = 0;
    while (a < versionA.size() || b < versionB.size()) {
        auto part = [](const std::string& v, size_t& at) {
            size_t dot = v.find('.', at);
            std::string piece = v.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            at = dot == std::string::npos ? v.size() : dot + 1;
            // Reading stops at the first character that is no digit: "3-beta" counts as 3, and
            // "beta" or an empty part as 0.
            return std::strtoll(piece.c_str(), nullptr, 10);
        };
        long long x = part(versionA, a), y = part(versionB, b);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

// A handle given by the caller replaces the built-in order completely, so it must keep the same
// signs: below 0 when versionA is the older one.
int AssetsManagerEx::compare(const std::string& versionA, const std::string& versionB) const {
    return _versionCompareHandle ? _versionCompareHandle(versionA, versionB) : compareVersions(versionA, versionB);
}

void AssetsManagerEx::setStoragePath(const std::string& storagePath) {
    if (storagePath.empty()) {
        fnd::NSLog(kLogNoStoragePath);
        return;
    }
    // "/d/game" and "/d/game/" both give the storage folder "/d/game/" and the temporary folder
    // "/d/game_temp/". The two are neighbours, so removing the temporary one never touches
    // installed assets.
    std::string folder = storagePath.back() == '/' ? storagePath : storagePath + "/";
    std::string temp = folder.substr(0, folder.size() - 1) + kTempFolderSuffix;
    // Below the writable path every folder on the way must be a real one, or the update would
    // write wherever a planted link points.
    const std::string writable = FileUtils::getInstance()->getWritablePath();
    if (!writable.empty() && (fnd::passesThroughLink(writable, folder) || fnd::passesThroughLink(writable, temp))) {
        fnd::NSLog(kLogLinkedStorage + storagePath);
        return;
    }
    // Set only after the checks, so a refused path leaves the members as they were.
    _storagePath = folder;
    _tempStoragePath = temp;
    _cacheManifestPath = _storagePath + kManifestFileName;
    _tempManifestPath = _tempStoragePath + kTempManifestFileName;
    _cacheVersionPath = _tempStoragePath + kVersionFileName;
    // Has the file name of the installed manifest but lies in the temporary folder, so a download
    // does not overwrite the installed one; the progress record beside it has a third name.
    _remoteManifestPath = _tempStoragePath + kManifestFileName;
    makeFolder(_storagePath);
    _progress = std::make_unique<ManifestWriter>(_tempManifest, _tempManifestPath);
}

void AssetsManagerEx::loadLocalManifest(const std::string& manifestUrl) {
    std::string fullPath = manifestUrl.empty() ? "" : FileUtils::getInstance()->fullPathForFilename(manifestUrl);
    if (fullPath.empty()) {
        fnd::NSLog(kLogNoLocalManifest + manifestUrl);
        return;
    }
    Manifest local;
    if (!local.parseFile(fullPath)) {
        // A copy cut short may stand first on the search path (the storage folder heads it):
        // the next one that reads, the bundle's, takes its place.
        if (manifestUrl.front() == '/') return;
        fnd::NSLog(kLogCachedUnreadable + fullPath);
        std::string next;
        bool behind = false;
        std::error_code ec;
        for (const auto& folder : FileUtils::getInstance()->getSearchPaths()) {
            std::string candidate = folder + manifestUrl;
            // Skips the folders up to and including the one whose file did not read; only those
            // behind it are tried. For a file that does not exist, equivalent answers false
            // through ec instead of throwing.
            if (!behind) {
                behind = fs::equivalent(candidate, fullPath, ec);
                continue;
            }
            if (fs::is_regular_file(candidate, ec) && local.parseFile(candidate)) {
                next = candidate;
                break;
            }
        }
        // The hall's own manifest ships in the bundle's "data" folder, from which the hall's
        // storage folder is seeded.
        if (next.empty()) {
            auto shipped = fnd::Bundle::mainBundle().pathForResource(manifestUrl, "", kBundleManifestFolder);
            if (shipped && !fs::equivalent(*shipped, fullPath, ec) && local.parseFile(*shipped)) next = *shipped;
        }
        // Nothing readable was found: _localManifest stays unloaded, and checkUpdate and update
        // will answer with ERROR_NO_LOCAL_MANIFEST.
        if (next.empty()) return;
        fullPath = next;
    }
    // The copy a finished update left behind wins when it is newer; one that does not read is
    // passed over.
    std::error_code ec;
    // The storage folder may itself be where the manifest was found, and then there is nothing to
    // compare. Otherwise a local 1.2 gives way to a cached 1.3, while equal versions keep the
    // local one.
    if (fs::exists(_cacheManifestPath, ec) && !fs::equivalent(_cacheManifestPath, fullPath, ec)) {
        Manifest cached;
        if (!cached.parseFile(_cacheManifestPath)) fnd::NSLog(kLogCachedUnreadable + _cacheManifestPath);
        else if (compare(local.getVersion(), cached.getVersion()) < 0) local = std::move(cached);
    }
    _localManifest = std::move(local);
    _updateState = State::UNCHECKED;

    // Left behind by an update that did not finish. A record that reads stays loaded, for
    // prepareUpdate to resume from; if it does not read, the state of the files beside it is
    // unknown, so the whole folder goes.
    if (fs::exists(_tempManifestPath, ec) && !_tempManifest.parseFile(_tempManifestPath)) removeFolder(_tempStoragePath);
}

void AssetsManagerEx::checkUpdate() {
    if (!_localManifest.isLoaded()) {
        dispatchUpdateEvent(Code::ERROR_NO_LOCAL_MANIFEST);
        return;
    }
    switch (_updateState) {
        case State::UNCHECKED:
        // A failed update can be checked again from the beginning.
        case State::FAIL_TO_UPDATE: startCheck(UpdateEntry::CHECK_UPDATE); break;
        case State::UP_TO_DATE: dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE); break;
        case State::NEED_UPDATE:
        // The newer version is already known, so the event is sent again without asking the
        // server.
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
        // Runs the same check as checkUpdate, but the entry makes onNewVersion go straight on to
        // the downloads.
        case State::FAIL_TO_UPDATE: startCheck(UpdateEntry::DO_UPDATE); break;
        case State::NEED_UPDATE:
            // With no differing asset prepareUpdate finishes the update itself and leaves another
            // state, in which startUpdate does nothing.
            prepareUpdate();
            startUpdate();
            break;
        case State::READY_TO_UPDATE: startUpdate(); break;
        case State::UP_TO_DATE: dispatchUpdateEvent(Code::ALREADY_UP_TO_DATE); break;
        default: break;
    }
}

void AssetsManagerEx::startCheck(UpdateEntry entry) {
    if (!lockStorage()) {
        fnd::NSLog(kLogBusyStorage + _storagePath);
        // The state is passed back unchanged, so the caller can try again later.
        finishCheck(_updateState, Code::ERROR_DOWNLOAD_MANIFEST, kBusyMessage);
        return;
    }
    _updateEntry = entry;
    // The folder must exist before the downloads write into it; it may have been removed after an
    // earlier update.
    makeFolder(_tempStoragePath);
    downloadVersion();
}

void AssetsManagerEx::downloadVersion() {
    const std::string& url = _localManifest.getVersionFileUrl();
    // The version file is optional: without its URL the project manifest alone decides.
    if (url.empty()) {
        downloadManifest();
        return;
    }
    // Set before the task is created, because the downloader's answer is ignored in any other
    // state.
    _updateState = State::DOWNLOADING_VERSION;
    fetchManifest(url, _cacheVersionPath, kVersionId);
}

void AssetsManagerEx::onVersionDownloaded(bool ok, const std::string& error) {
    Manifest version;
    if (ok) {
        _updateState = State::VERSION_LOADED;
        ok = version.parseFile(_cacheVersionPath);
    }
    // A failure here does not end the check, since the project manifest also carries the version.
    // An empty error text means the file arrived but did not parse, and then its path is logged.
    if (!ok) {
        fnd::NSLog(kLogVersionFailed + (error.empty() ? _cacheVersionPath : error));
        downloadManifest();
        return;
    }
    // Spares the download of the project manifest. A local version newer than the server's counts
    // as up to date too.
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
        // Back to UNCHECKED, from which both checkUpdate and update can start over.
        finishCheck(State::UNCHECKED, Code::ERROR_DOWNLOAD_MANIFEST);
        return;
    }
    _updateState = State::DOWNLOADING_MANIFEST;
    fetchManifest(url, _remoteManifestPath, kManifestId);
}

void AssetsManagerEx::fetchManifest(const std::string& url, const std::string& path, const char* id) {
    network::DownloadTask task;
    task.identifier = id;
    task.requestURL = url;
    task.storagePath = path;
    task.maxSize = _maxManifestSize;
    _downloader->createDownloadFileTask(std::move(task));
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
    // Compared again, because the version file may have been skipped, may have failed or may name
    // another version than the project manifest does.
    if (compare(_localManifest.getVersion(), _remoteManifest.getVersion()) >= 0) {
        finishCheck(State::UP_TO_DATE, Code::ALREADY_UP_TO_DATE);
        return;
    }
    onNewVersion();
}

void AssetsManagerEx::finishCheck(State state, Code code, const std::string& message) {
    // State, entry and lock are settled before the event goes out, so a callback that calls back
    // into the manager meets the final state.
    _updateState = state;
    _updateEntry = UpdateEntry::NONE;
    // The lock is kept only for a state from which an update can follow.
    if (state != State::NEED_UPDATE && state != State::READY_TO_UPDATE) unlockStorage();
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
    _allUnits.clear();
    _isResuming = false;
    _totalToDownload = _totalWaitToDownload = _downloadedFiles = 0;
    _totalSize = _sizeCollected = 0;

    // Resumes when the record from an earlier launch is still marked as updating and is for this
    // very version; a record for any other version must not be mixed with the new files.
    if (_tempManifest.isLoaded() && _tempManifest.isUpdating() &&
        _tempManifest.getVersion() == _remoteManifest.getVersion()) {
        _tempManifest.genResumeAssetsList(_tempStoragePath, &_downloadUnits);
        // The ids come from the same manifest, so at() finds each of them.
        std::erase_if(_downloadUnits, [this](const auto& unit) {
            const ManifestAsset& asset = _tempManifest.getAssets().at(unit.first);
            if (!isOwnFileName(asset.path)) return false;
            fnd::NSLog(kLogOwnFileName + asset.path);
            return true;
        });
        _allUnits = _downloadUnits;
        _isResuming = true;
        // In a resumed update the totals cover only the units on this list, so progress is counted
        // over what is still to be fetched.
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
    // The progress marks are put on this copy, so _remoteManifest stays as the server sent it.
    _tempManifest = _remoteManifest;
    auto diff = _localManifest.genDiff(_remoteManifest);
    // The version is newer but no asset differs: the new manifest can be installed at once,
    // without a download.
    if (diff.empty()) {
        updateSucceed();
        return;
    }
    // The host is read at this moment; units already built keep the address they were given.
    const std::string base = _hostUrl + _remoteManifest.getPackageUrl();
    for (const auto& [key, entry] : diff) {
        // Nothing to fetch; such files are removed in updateSucceed, after the new manifest is in
        // place.
        if (entry.type == DiffType::DELETED) continue;
        const ManifestAsset& asset = entry.asset;
        if (isOwnFileName(asset.path)) {
            fnd::NSLog(kLogOwnFileName + asset.path);
            continue;
        }
        // With the path "a/x.png" and the MD5 text M, the address is base followed by
        // "a/x.png?md5=M", so changed content gets a new address. The file goes under the same
        // relative path in the temporary folder.
        _downloadUnits[key] = DownloadUnit{key, base + asset.path + kMd5Query + asset.md5, _tempStoragePath + asset.path,
                                           asset.size, asset.md5};
        _tempManifest.setAssetDownloadState(key, DownloadState::UNSTARTED);
        _totalSize += asset.size;
    }
    _allUnits = _downloadUnits;
    // Marked and saved before the first download starts, so that a process ended midway finds a
    // record to resume from. If the save fails, the update still goes on; it is just logged.
    _tempManifest.setUpdating(true);
    if (!_progress->saveNow()) fnd::NSLog(kLogSaveFailed + _tempManifestPath);
    _totalToDownload = _totalWaitToDownload = static_cast<int>(_downloadUnits.size());
    _updateState = State::READY_TO_UPDATE;
}

void AssetsManagerEx::startUpdate() {
    if (_updateState != State::READY_TO_UPDATE) return;
    _updateState = State::UPDATING;
    // Happens when the new version only deletes assets, or when a resumed update has nothing left
    // to fetch.
    if (_downloadUnits.empty()) {
        onDownloadUnitsFinished();
        return;
    }
    for (const auto& [id, unit] : _downloadUnits) _downloader->createDownloadFileTask(taskFor(unit));
}

void AssetsManagerEx::downloadFailedAssets() {
    if (_updateState != State::FAIL_TO_UPDATE || _failedUnits.empty()) return;
    // failUpdate released the lock, so it is taken again. When another manager has it, the state
    // and the failed units stay as they are for a later try.
    if (!lockStorage()) {
        fnd::NSLog(kLogBusyStorage + _storagePath);
        dispatchUpdateEvent(Code::UPDATE_FAILED, "", kBusyMessage);
        return;
    }
    // The failed units become the new download list. The totals are not reset: if 8 of 10 units
    // had arrived, 2 are now awaited, and progress by file goes on from 80 percent.
    _downloadUnits.swap(_failedUnits);
    _failedUnits.clear();
    _totalWaitToDownload = static_cast<int>(_downloadUnits.size());
    _updateState = State::UPDATING;
    for (const auto& [id, unit] : _downloadUnits) _downloader->createDownloadFileTask(taskFor(unit));
}

void AssetsManagerEx::onAssetDownloaded(const std::string& id) {
    auto unit = _downloadUnits.find(id);
    // An answer for an id that is not on the list is ignored, as it would upset the count of units
    // awaited.
    if (unit == _downloadUnits.end()) return;
    // This mark decides what updateSucceed moves into the storage folder; changed() tells the
    // progress writer that the record is out of date.
    _tempManifest.setAssetDownloadState(id, DownloadState::SUCCESSED);
    _progress->changed();
    ++_downloadedFiles;
    if (unit->second.size > 0) _sizeCollected += unit->second.size;
    --_totalWaitToDownload;
    dispatchUpdateEvent(Code::ASSET_UPDATED, id);
    dispatchUpdateEvent(Code::UPDATE_PROGRESSION, id);
    // Failures count down as well: with 3 units, 2 successes and 1 failure bring the count to 0,
    // and whichever answer comes last ends the run. The events for that unit have been sent by
    // then.
    if (_updateState == State::UPDATING && _totalWaitToDownload == 0) onDownloadUnitsFinished();
}

void AssetsManagerEx::onAssetFailed(const std::string& id, int errorCode, const std::string& error) {
    auto unit = _downloadUnits.find(id);
    if (unit == _downloadUnits.end()) return;
    // Kept for downloadFailedAssets. One failure does not stop the other downloads.
    _failedUnits[id] = unit->second;
    --_totalWaitToDownload;
    dispatchUpdateEvent(Code::ERROR_UPDATING, id, error, errorCode);
    if (_updateState == State::UPDATING && _totalWaitToDownload == 0) onDownloadUnitsFinished();
}

// The progress is saved to its end first: a later launch resumes from that file.
void AssetsManagerEx::onDownloadUnitsFinished() {
    _progress->finish([this](bool) {
        // A single failed unit holds everything back: nothing is moved, and the storage folder
        // keeps the old version whole.
        if (!_failedUnits.empty()) failUpdate();
        else updateSucceed();
    });
}

void AssetsManagerEx::failUpdate(const std::string& message) {
    _updateState = State::FAIL_TO_UPDATE;
    _updateEntry = UpdateEntry::NONE;
    // Released before the event, so the callback may call downloadFailedAssets at once and get the
    // lock again.
    unlockStorage();
    dispatchUpdateEvent(Code::UPDATE_FAILED, "", message);
}

void AssetsManagerEx::updateSucceed() {
    // A unit that does not land fails the update: the old manifest stays, and the unit can be
    // fetched again.
    std::unordered_set<std::string> landing;
    for (const auto& [key, asset] : _tempManifest.getAssets())
        if (asset.downloadState == DownloadState::SUCCESSED) landing.insert(asset.path);
    Installer installer(_tempStoragePath, _storagePath, std::move(landing));
    std::vector<std::pair<std::string, std::string>> notLanded;
    // Goes on after a failure, so each asset that did not land is logged and reported, not just
    // the first.
    for (const auto& [key, asset] : _tempManifest.getAssets()) {
        if (asset.downloadState != DownloadState::SUCCESSED) continue;
        std::string error;
        if (installer.install(asset, &error)) continue;
        fnd::NSLog(kLogMoveFailed + asset.path + " (" + error + ")");
        notLanded.emplace_back(key, asset.path);
    }
    if (!notLanded.empty()) {
        for (const auto& [key, path] : notLanded) {
            // Back to UNSTARTED, so a resumed update fetches it again. Assets that did land keep
            // their mark; a later install finds them in the storage folder and accepts them there.
            _tempManifest.setAssetDownloadState(key, DownloadState::UNSTARTED);
            auto unit = _allUnits.find(key);
            if (unit != _allUnits.end()) _failedUnits[key] = unit->second;
            dispatchUpdateEvent(Code::ERROR_UPDATING, key, kUnitNotLanded + path);
        }
        _progress->saveNow();
        failUpdate();
        return;
    }

    // The marks are cleared on a copy, because _tempManifest must keep them if the save below
    // fails.
    Manifest updated = _tempManifest;
    updated.clearUpdateMarks();
    // The point at which the new version takes effect. It comes after the last move, so the
    // installed manifest never lists a file that has not landed; a stop before it leaves the old
    // manifest and the record to resume from.
    if (!save(updated, _cacheManifestPath)) {
        _progress->saveNow();
        failUpdate(kManifestNotSaved);
        return;
    }
    // Old files go only now that the installed manifest no longer names them; removed earlier,
    // they would be missing from the old version if the update failed.
    for (const auto& [key, entry] : _localManifest.genDiff(updated)) {
        if (entry.type != DiffType::DELETED) continue;
        std::string folder, name;
        fnd::splitRelativePath(entry.asset.path, &folder, &name);
        // Opened without creating: when the folder does not exist, there is nothing to delete. A
        // file that is missing is passed over as well.
        int fd = installer.storage().open(folder, false);
        if (fd >= 0) ::unlinkat(fd, name.c_str(), 0);
    }
    // Until the new manifest was saved, this folder held the only record of the update, so it is
    // removed last.
    removeFolder(_tempStoragePath);
    _localManifest = std::move(updated);
    // Emptied, so that no later prepareUpdate takes it for an update to resume.
    _tempManifest = Manifest();
    _updateState = State::UP_TO_DATE;
    _updateEntry = UpdateEntry::NONE;
    unlockStorage();
    // Sent when everything is settled: the callback sees UP_TO_DATE, and the lock is free.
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
    // 3 of 8 files give 37.5. A total of 0 gives 0 instead of a division by zero, here and for the
    // bytes above.
    event.percentByFile = _totalToDownload > 0 ? 100.0 * _downloadedFiles / _totalToDownload : 0;
    EventCallback callback = _eventCallback;  // the callback may replace itself
    callback(event);
}

}  // namespace cc::extension
