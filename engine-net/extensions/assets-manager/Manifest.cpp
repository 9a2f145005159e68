#include "extensions/assets-manager/Manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "foundation/AtomicFile.h"
#include "foundation/Log.h"

namespace cc::extension {
namespace {
// Reading and saving share these key names, so a saved manifest can be read back.
constexpr const char* kVersion = "version";
constexpr const char* kPackageUrl = "packageUrl";
constexpr const char* kRemoteManifestUrl = "remoteManifestUrl";
constexpr const char* kRemoteVersionUrl = "remoteVersionUrl";
constexpr const char* kSearchPaths = "searchPaths";
constexpr const char* kAssets = "assets";
constexpr const char* kMd5 = "md5";
constexpr const char* kSize = "size";
constexpr const char* kPath = "path";
constexpr const char* kDownloadState = "downloadState";
constexpr const char* kUpdating = "updating";

constexpr const char* kLogNotAnObject = "AssetsManagerEx: the manifest is not a JSON object: ";
constexpr const char* kLogCannotRead = "AssetsManagerEx: cannot read the manifest file ";
constexpr const char* kLogAssetNotObject = "AssetsManagerEx: ignored an asset that is not an object: ";
constexpr const char* kLogRefusedPath = "AssetsManagerEx: refused the asset path that leaves the storage folder: ";
constexpr const char* kLogRefusedSize = "AssetsManagerEx: ignored the asset size that is no 64-bit whole number of bytes: ";

// The size as a 64-bit count, or nothing when the number does not fit one (1e300, 2^64).
std::optional<int64_t> sizeOf(const nlohmann::json& v) {
    // True for signed and unsigned numbers alike. Only an unsigned one can be too large:
    // 9223372036854775807 passes, one more is refused.
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return v.get<int64_t>();
    }
    double d = v.get<double>();
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    // The fraction is cut off, so 1024.9 becomes 1024.
    return static_cast<int64_t>(d);
}

// A value that is not a string is treated like a missing key, so a number under "version" gives
// the fallback.
std::string textOr(const nlohmann::json& j, const char* key, const std::string& fallback = "") {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}
}  // namespace

// Whole parts are compared, so "img/../a" is refused although it would stay inside, while "a..b"
// passes.
bool Manifest::isSafeAssetPath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The bound includes the size itself: for "a/" the last round starts at 2, finds an empty part
    // and ends the loop.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// The old content is dropped first, so a failed parse leaves nothing of the earlier manifest
// behind.
void Manifest::parseJSONString(const std::string& text, const std::string& fileName) {
    *this = Manifest();
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        // Broken text then takes the same way out as valid JSON that is no object, such as a list.
        j = nullptr;
    }
    if (!j.is_object()) {
        fnd::NSLog(kLogNotAnObject + fileName);
        return;
    }
    _version = textOr(j, kVersion);
    _packageUrl = textOr(j, kPackageUrl);
    _remoteManifestUrl = textOr(j, kRemoteManifestUrl);
    _remoteVersionUrl = textOr(j, kRemoteVersionUrl);
    _updating = j.contains(kUpdating) && j[kUpdating].is_boolean() && j[kUpdating].get<bool>();
    if (j.contains(kSearchPaths) && j[kSearchPaths].is_array()) {
        for (const auto& p : j[kSearchPaths])
            if (p.is_string()) _searchPaths.push_back(p.get<std::string>());
    }
    if (j.contains(kAssets) && j[kAssets].is_object()) {
        for (const auto& [key, value] : j[kAssets].items()) {
            if (!value.is_object()) {
                fnd::NSLog(kLogAssetNotObject + key);
                continue;
            }
            ManifestAsset asset;
            asset.md5 = textOr(value, kMd5);
            // An asset without a path of its own is stored under its key.
            asset.path = textOr(value, kPath, key);
            if (value.contains(kSize) && value[kSize].is_number()) {
                // A refused size stays 0, which the downloader takes as no size to check.
                if (auto size = sizeOf(value[kSize])) asset.size = *size;
                else fnd::NSLog(kLogRefusedSize + key);
            }
            if (value.contains(kDownloadState) && value[kDownloadState].is_number_integer()) {
                int s = value[kDownloadState].get<int>();
                // The bounds keep the cast within the enum: 2 reads as DOWNLOADING, while 7 leaves
                // the asset UNMARKED.
                if (s >= 0 && s <= static_cast<int>(DownloadState::SUCCESSED)) asset.downloadState = static_cast<DownloadState>(s);
            }
            // A path from the network decides where a file is written: it must stay inside.
            if (!isSafeAssetPath(asset.path)) {
                fnd::NSLog(kLogRefusedPath + asset.path);
                // Only this asset is dropped; the rest of the manifest still loads. The test is on
                // the path, not the key, because the path becomes part of the file name.
                continue;
            }
            _assets[key] = asset;
        }
    }
    // Set for every JSON object, even an empty one, so a loaded manifest may still have an empty
    // version or no assets.
    _loaded = true;
}

// An unreadable file also clears the old content, so after any failure isLoaded is false.
bool Manifest::parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *this = Manifest();
        fnd::NSLog(kLogCannotRead + path);
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    parseJSONString(ss.str(), path);
    return _loaded;
}

// The text as a JSON string, escaped as the JSON library's compact output escapes it.
void appendJSONString(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void appendKey(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

// Written directly rather than through a document tree (a manifest of ten thousand assets is
// saved several times in an update), in the JSON library's compact form: keys in sorted order.
bool Manifest::saveToFile(const std::string& path) const {
    std::string out;
    out.reserve(256 + _assets.size() * 96);
    out += '{';
    appendKey(out, kAssets);
    out += '{';
    bool first = true;
    for (const auto& [key, a] : _assets) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, key);
        out += ":{";
        if (a.downloadState != DownloadState::UNMARKED) {
            appendKey(out, kDownloadState);
            out += std::to_string(static_cast<int>(a.downloadState));
            out += ',';
        }
        appendKey(out, kMd5);
        appendJSONString(out, a.md5);
        out += ',';
        appendKey(out, kPath);
        appendJSONString(out, a.path);
        out += ',';
        appendKey(out, kSize);
        out += std::to_string(a.size);
        out += '}';
    }
    out += "},";
    appendKey(out, kPackageUrl);
    appendJSONString(out, _packageUrl);
    out += ',';
    appendKey(out, kRemoteManifestUrl);
    appendJSONString(out, _remoteManifestUrl);
    out += ',';
    appendKey(out, kRemoteVersionUrl);
    appendJSONString(out, _remoteVersionUrl);
    out += ',';
    appendKey(out, kSearchPaths);
    out += '[';
    for (size_t i = 0; i < _searchPaths.size(); ++i) {
        if (i) out += ',';
        appendJSONString(out, _searchPaths[i]);
    }
    out += "],";
    if (_updating) {
        appendKey(out, kUpdating);
        out += "true,";
    }
    appendKey(out, kVersion);
    appendJSONString(out, _version);
    out += '}';
    return fnd::AtomicFile::write(path, out);
}

// This manifest is the old side, the other the new. With a, b, c here and b (new md5), c (same
// md5), d there, the result is a DELETED, b MODIFIED and d ADDED; c is left out. A deleted entry
// carries the old asset, whose path tells what to remove; the others carry the new one. A change
// of path or size alone gives no entry.
std::map<std::string, AssetDiff> Manifest::genDiff(const Manifest& other) const {
    std::map<std::string, AssetDiff> diff;
    for (const auto& [key, mine] : _assets) {
        auto it = other._assets.find(key);
        if (it == other._assets.end()) diff[key] = AssetDiff{mine, DiffType::DELETED};
        else if (it->second.md5 != mine.md5) diff[key] = AssetDiff{it->second, DiffType::MODIFIED};
    }
    for (const auto& [key, theirs] : other._assets) {
        if (!_assets.count(key)) diff[key] = AssetDiff{theirs, DiffType::ADDED};
    }
    return diff;
}

void Manifest::setAssetDownloadState(const std::string& key, DownloadState state) {
    // find rather than the index operator, so an unknown key is ignored and adds no empty asset.
    auto it = _assets.find(key);
    if (it != _assets.end()) it->second.downloadState = state;
}

// Adds to the given list without clearing it.
void Manifest::genResumeAssetsList(const std::string& tempStoragePath, DownloadUnits* units) const {
    if (!units) return;
    for (const auto& [key, a] : _assets) {
        // DOWNLOADING counts as unfinished, since an interrupted transfer is fetched again from
        // the start. UNMARKED assets were not part of the update and SUCCESSED ones have arrived.
        // The URL and file name are plain joins, so package URL and folder must bring their own
        // closing slash.
        if (a.downloadState != DownloadState::UNSTARTED && a.downloadState != DownloadState::DOWNLOADING) continue;
        (*units)[key] = DownloadUnit{key, _packageUrl + a.path, tempStoragePath + a.path, a.size, a.md5};
    }
}

// Leaves versions, URLs and assets alone, so the temporary manifest can go on to serve as an
// ordinary one.
void Manifest::clearUpdateMarks() {
    _updating = false;
    for (auto& [key, a] : _assets) a.downloadState = DownloadState::UNMARKED;
}

}  // namespace cc::extension
