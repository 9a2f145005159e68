/*
 * Finds resources, Info.plist values and localized strings in a bundle folder. A localized lookup
 * goes to the redirect if the main bundle has one, otherwise to the first preferred language that
 * has an .lproj folder, and from there to a .strings table that is decoded to UTF-8, parsed by
 * StringsReader and cached by path. One lock guards each bundle's path, plist and languages, a
 * second the table cache and a third the redirect. reload takes the bundle's lock before the
 * cache's, so code holding the cache lock must not ask for a bundle's lock.
 */
#include "foundation/Bundle.h"

#include "foundation/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/Environment.h"
#include "foundation/Log.h"

namespace fnd {

namespace {
constexpr const char* kDefaultTable = "Localizable";
constexpr const char* kDevelopmentRegionKey = "CFBundleDevelopmentRegion";
constexpr const char* kLogBadEntry = "Bundle: skipped a string-table entry that does not read: ";

// Function-local, so that a redirect installed from another file's static initialiser finds
// it made.
std::mutex g_redirectMutex;
Bundle::LocalizationRedirect& redirectSlot() {
    static Bundle::LocalizationRedirect* slot = new Bundle::LocalizationRedirect();
    return *slot;
}

// "de_DE.UTF-8:fr" -> {"de", "fr"}; "C" and "POSIX" name no language.
std::vector<std::string> languagesFromEnvironment() {
    std::vector<std::string> out;
    // The order is the precedence: the first variable that yields a language ends the search.
    // LANGUAGE=C yields none, so LC_ALL is tried next.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::stringstream list(v);
        std::string item;
        while (std::getline(list, item, ':')) {
            // Cuts at the territory, codeset or modifier: "pt_BR" becomes "pt". A hyphen is not a
            // cut, so "pt-BR" stays whole.
            item = item.substr(0, item.find_first_of("_.@"));
            if (item.empty() || item == "C" || item == "POSIX") continue;
            out.push_back(item);
        }
        if (!out.empty()) break;
    }
    return out;
}

std::optional<std::string> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// UTF-16 text from `start` (past a byte order mark, if any) to UTF-8; unpaired surrogates
// become U+FFFD.
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian, size_t start) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    // Needs two bytes for each unit, so an odd byte at the end is dropped.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of 2 skips the low half.
                fnd::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A high surrogate without its low half uses up just its own unit; the unit after it is
        // then read in its own right.
        fnd::utf8::append(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// A reader of the .strings grammar: entries of string = string; with C comments.
class StringsReader {
public:
    explicit StringsReader(const std::string& text) : s_(text) {}

    // Every entry that reads; the line (from 1) of each entry that does not goes to badLines,
    // and reading goes on at the line after it.
    Dictionary read(std::vector<size_t>* badLines) {
        Dictionary out;
        while (true) {
            if (!skipSpace()) {  // an unterminated comment takes the rest
                // skipSpace leaves i_ at the opening of the unterminated comment, so the reported
                // line is where the comment starts.
                badLines->push_back(lineAt(i_));
                return out;
            }
            if (i_ >= s_.size()) return out;
            size_t start = i_;
            if (!entry(&out)) {
                badLines->push_back(lineAt(start));
                size_t next = s_.find('\n', start);
                i_ = next == std::string::npos ? s_.size() : next + 1;
            }
        }
    }

private:
    // Stores the pair once the closing semicolon has been seen, so a broken entry leaves the
    // dictionary as it was. On failure i_ may be anywhere, and read() sets it again. A repeated
    // key takes the later value.
    bool entry(Dictionary* out) {
        auto key = token();
        if (!key || !skipSpace()) return false;
        if (i_ < s_.size() && s_[i_] == ';') {  // "key"; means the key is its own text
            ++i_;
            (*out)[*key] = Value(*key);
            return true;
        }
        if (i_ >= s_.size() || s_[i_] != '=') return false;
        ++i_;
        if (!skipSpace()) return false;
        auto value = token();
        if (!value || !skipSpace() || i_ >= s_.size() || s_[i_] != ';') return false;
        ++i_;
        (*out)[*key] = Value(*value);
        return true;
    }

    size_t lineAt(size_t at) const {
        return 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(at, s_.size())), '\n'));
    }

    // Skips blanks and comments; false on an unterminated comment.
    bool skipSpace() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') { ++i_; continue; }
            // compare() shortens the range at the end of the text, so a lone last character is
            // compared without reading past it.
            if (s_.compare(i_, 2, "/*") == 0) {
                size_t end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) return false;
                i_ = end + 2;
                continue;
            }
            if (s_.compare(i_, 2, "//") == 0) {
                size_t end = s_.find('\n', i_);
                i_ = end == std::string::npos ? s_.size() : end + 1;
                continue;
            }
            break;
        }
        return true;
    }

    // Slash and colon belong to bare words, so a double slash inside a word does not start a
    // comment. One at the start of a word has already been taken by skipSpace.
    static bool bareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '/' ||
               c == ':' || c == '-';
    }

    // Reads a quoted string or a bare word and leaves i_ just after it. Gives nullopt at the end
    // of the text, at a character that starts neither, for an unterminated string, or for a
    // Unicode escape without digits. A quoted string may be empty and may span lines; a bare word
    // has at least one character.
    std::optional<std::string> token() {
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] != '"') {
            size_t start = i_;
            while (i_ < s_.size() && bareChar(s_[i_])) ++i_;
            if (i_ == start) return std::nullopt;
            return s_.substr(start, i_ - start);
        }
        ++i_;
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return out;
            if (c != '\\') { out += c; continue; }
            if (i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'U':
                case 'u': {
                    auto cp = hexUnit();
                    if (!cp) return std::nullopt;
                    // Each escape is one UTF-16 unit: a high surrogate escape followed by a
                    // low one makes one character; a surrogate left alone is U+FFFD.
                    if (*cp >= 0xD800 && *cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' &&
                        (s_[i_ + 1] == 'U' || s_[i_ + 1] == 'u')) {
                        // Remembers where the second escape starts. If it is not a low surrogate,
                        // reading goes back there and the main loop takes it as a character of its
                        // own: \UD83D\U0041 gives U+FFFD and then "A".
                        size_t back = i_;
                        i_ += 2;
                        auto low = hexUnit();
                        if (low && *low >= 0xDC00 && *low < 0xE000) {
                            fnd::utf8::append(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
                            // Leaves the switch, not the loop, so the rest of the string is still
                            // read.
                            break;
                        }
                        i_ = back;
                    }
                    fnd::utf8::append(out, (*cp >= 0xD800 && *cp < 0xE000) ? 0xFFFD : *cp);
                    break;
                }
                default: out += e; break;  // \" \\ \' and any other character stand for themselves
            }
        }
        return std::nullopt;
    }

    // Up to four hexadecimal digits after a \U escape; nullopt when there is none.
    std::optional<uint32_t> hexUnit() {
        uint32_t cp = 0;
        int n = 0;
        while (n < 4 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            // Shifts in one digit at a time: 00e9 runs through 0, 0, 0xE and 0xE9. With four
            // digits at most, the result fits one UTF-16 unit.
            cp = cp * 16 + static_cast<uint32_t>(std::stoi(std::string(1, s_[i_]), nullptr, 16));
            ++i_;
            ++n;
        }
        if (n == 0) return std::nullopt;
        return cp;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& s_;
    size_t i_ = 0;
};

// Tables read so far, by path (a language folder's table has a path of its own), each kept
// with the size and time of the file it was read from, so that a changed file is read again.
struct CachedTable {
    // Shared and constant, so a caller can go on using a table after reload() clears the cache or
    // a newer reading replaces it.
    std::shared_ptr<const Dictionary> entries;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
};
std::mutex g_tablesMutex;
std::map<std::string, CachedTable>& tables() {
    static auto* t = new std::map<std::string, CachedTable>();
    return *t;
}

std::shared_ptr<const Dictionary> tableAt(const std::string& path) {
    // The error_code forms make a missing file a null result instead of an exception.
    std::error_code ec;
    // Size and time are taken before the bytes. If the file changes in between, the older stamp is
    // stored with the newer content, no longer matches the file, and the next call reads it again.
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return nullptr;
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tablesMutex);
        auto it = tables().find(path);
        if (it != tables().end() && it->second.size == size && it->second.time == time) return it->second.entries;
    }
    // Reading and parsing run without the lock, so a slow file does not hold up lookups in other
    // tables. Two threads may parse the same file at once; the later store stays in the cache.
    auto bytes = readBytes(path);
    if (!bytes) return nullptr;
    std::vector<size_t> badLines;
    auto entries = std::make_shared<const Dictionary>(Bundle::parseStringsTable(*bytes, &badLines));
    // Logged when the file is parsed, so hits in the cache do not repeat the message.
    for (size_t line : badLines) NSLog(kLogBadEntry + path + ":" + std::to_string(line));
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    tables()[path] = CachedTable{entries, size, time};
    return entries;
}

std::string lookupInTable(const std::optional<std::string>& path, const std::string& key, const std::string& value) {
    // The caller's value stands in for a missing entry, and the key itself when that value is
    // empty. An entry that is present but empty is returned as it is.
    std::string fallback = value.empty() ? key : value;
    if (!path) return fallback;
    auto table = tableAt(*path);
    if (!table) return fallback;
    auto it = table->find(key);
    return (it != table->end() && it->second.isString()) ? *it->second.string() : fallback;
}

std::optional<std::string> existingFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}
}  // namespace

Bundle& Bundle::mainBundle() {
    // Allocated once and not freed, so it can still be used during program exit.
    static Bundle* b = new Bundle();
    return *b;
}

// The environment is read here alone: reload() refreshes the path, the plist and the tables but
// keeps the languages.
Bundle::Bundle() : preferredLanguages_(languagesFromEnvironment()) { reload(); }

void Bundle::reload() {
    std::lock_guard<std::mutex> lock(m_);
    path_ = Environment::bundlePath();
    {
        std::lock_guard<std::mutex> tablesLock(g_tablesMutex);
        tables().clear();
    }
    auto info = readPlistFile(path_ + "/Info.plist");
    // A missing plist, or one whose root is not a dictionary, becomes an empty dictionary, so
    // info_ holds a dictionary either way.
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
    // The name "de" with type "lproj" gives "de.lproj"; an empty type adds no dot.
    std::string file = type.empty() ? name : name + "." + type;
    std::string path = bundlePath();
    if (!directory.empty()) path += "/" + directory;
    path += "/" + file;
    std::error_code ec;
    // Accepts folders as well as files, which the search for .lproj folders relies on.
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

// The strict form: one bad line rejects the whole table, where the two-argument form keeps the
// entries that read.
std::optional<Dictionary> Bundle::parseStringsTable(const std::string& bytes) {
    std::vector<size_t> badLines;
    Dictionary entries = parseStringsTable(bytes, &badLines);
    if (!badLines.empty()) return std::nullopt;
    return entries;
}

Dictionary Bundle::parseStringsTable(const std::string& bytes, std::vector<size_t>* badLines) {
    std::string text;
    // Unsigned, because a plain char may be negative and would then not equal 0xFF or 0xFE.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Byte order marks are tested before the guess by zero bytes, and each is cut off so that it
    // does not become part of the first key. Without a mark, bytes 22 00 are taken as
    // little-endian and 00 22 as big-endian.
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE)
        text = utf16ToUtf8(bytes, false, 2);
    else if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
        text = utf16ToUtf8(bytes, true, 2);
    else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = bytes.substr(3);
    // Without a byte order mark: a zero byte beside the first character is UTF-16 (text in
    // UTF-8 holds no zero byte), its side telling the byte order.
    else if (bytes.size() >= 2 && byte(0) != 0 && byte(1) == 0)
        text = utf16ToUtf8(bytes, false, 0);
    else if (bytes.size() >= 2 && byte(0) == 0 && byte(1) != 0)
        text = utf16ToUtf8(bytes, true, 0);
    else
        text = bytes;
    return StringsReader(text).read(badLines);
}

std::string Bundle::localizedStringInFolder(const std::string& folder, const std::string& key, const std::string& value,
                                            const std::string& table) {
    // The table is named without its extension; an empty name means the default table.
    std::string name = (table.empty() ? std::string(kDefaultTable) : table) + ".strings";
    return lookupInTable(existingFile(folder + "/" + name), key, value);
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value, const std::string& table) const {
    LocalizationRedirect redirect;
    // Bundles other than the main one skip the redirect.
    if (this == &mainBundle()) {
        std::lock_guard<std::mutex> lock(g_redirectMutex);
        // Copied under the lock and called after its release, so a redirect may itself install
        // another one or call back into this function without deadlock.
        redirect = redirectSlot();
    }
    return redirect ? redirect(*this, key, value, table) : systemLocalizedStringForKey(key, value, table);
}

std::string Bundle::systemLocalizedStringForKey(const std::string& key, const std::string& value,
                                                const std::string& table) const {
    std::vector<std::string> languages = preferredLanguages();
    // The development region comes last, as the language to use when no preferred one has a
    // folder; "en" stands in when the plist names none.
    languages.push_back(objectForInfoDictionaryKey(kDevelopmentRegionKey).stringOr("en"));
    for (const auto& language : languages) {
        // A slash would turn the language name into a path to some other folder.
        if (language.empty() || language.find('/') != std::string::npos) continue;
        // The first language with a folder settles the lookup. With "fr" and "de" preferred and
        // just de.lproj present, German is used; a key missing there gives the value or the key
        // and is not looked up in later languages.
        if (auto folder = pathForResource(language, "lproj"))
            return localizedStringInFolder(*folder, key, value, table);
    }
    // No language folder: a table at the bundle's root, if any.
    return localizedStringInFolder(bundlePath(), key, value, table);
}

void Bundle::setLocalizationRedirect(LocalizationRedirect redirect) {
    std::lock_guard<std::mutex> lock(g_redirectMutex);
    // An empty redirect brings back the system lookup.
    redirectSlot() = std::move(redirect);
}

std::vector<std::string> Bundle::preferredLanguages() const {
    std::lock_guard<std::mutex> lock(m_);
    return preferredLanguages_;
}

void Bundle::setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard<std::mutex> lock(m_);
    // Cached tables can stay, since each language's table has its own path; the next system lookup
    // uses the new order.
    preferredLanguages_ = std::move(languages);
}

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier").stringOr(""); }

}  // namespace fnd
