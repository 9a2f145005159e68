#include "foundation/Bundle.h"

#include <filesystem>

#include "foundation/Environment.h"

namespace fnd {

Bundle& Bundle::mainBundle() {
    static Bundle* b = new Bundle();
    return *b;
}

Bundle::Bundle() { reload(); }

void Bundle::reload() {
    std::lock_guard<std::mutex> lock(m_);
    path_ = Environment::bundlePath();
    auto info = readPlistFile(path_ + "/Info.plist");
    info_ = (info && info->isDictionary()) ? *info : Value(Dictionary{});
}

std::string Bundle::bundlePath() const {
    std::lock_guard<std::mutex> lock(m_);
    return path_;
}

std::string Bundle::resourcePath() const { return bundlePath(); }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& directory) const {
    if (name.empty()) return std::nullopt;
    std::string file = type.empty() ? name : name + "." + type;
    std::string path = bundlePath();
    if (!directory.empty()) path += "/" + directory;
    path += "/" + file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return path;
}

const Value& Bundle::infoDictionary() const {
    std::lock_guard<std::mutex> lock(m_);
    return info_;
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_);
    return info_[key];
}

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier").stringOr(""); }

}  // namespace fnd
