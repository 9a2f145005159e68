#include "foundation/PlistDepth.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

namespace fnd {
namespace {

constexpr const char* kBinaryMagic = "bplist";
constexpr size_t kTrailerSize = 32;

// Reads an n-byte big-endian unsigned number; n from 1 to 8.
uint64_t bigEndian(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool startsWith(const std::string& s, size_t at, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() - at >= n && s.compare(at, n, prefix) == 0;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

// XML: counts open <array> and <dict> elements. Comments, processing instructions, CDATA
// sections and declarations are skipped as the reader skips them. A tag counts as closed in
// itself ("<array/>") only when it holds no quote, so a quoted "/>" never hides an opening.
bool xmlDepthWithin(const std::string& s, int maxDepth) {
    // A zero byte is no XML character, and the reader's text calls abort on one.
    if (s.find('\0') != std::string::npos) return false;
    long depth = 0;  // open containers
    size_t i = 0;
    const size_t n = s.size();
    auto skipPast = [&](const char* end) {
        size_t at = s.find(end, i);
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n) {
        size_t lt = s.find('<', i);
        if (lt == std::string::npos) break;
        i = lt;
        if (startsWith(s, i, "<!--")) {
            i += 4;
            skipPast("-->");
            continue;
        }
        if (startsWith(s, i, "<![CDATA[")) {
            i += 9;
            skipPast("]]>");
            continue;
        }
        if (startsWith(s, i, "<?")) {
            i += 2;
            skipPast("?>");
            continue;
        }
        if (startsWith(s, i, "<!")) {
            i += 2;
            skipPast(">");
            continue;
        }
        bool closing = i + 1 < n && s[i + 1] == '/';
        size_t nameStart = i + (closing ? 2 : 1);
        size_t nameEnd = nameStart;
        while (nameEnd < n && isNameChar(s[nameEnd])) ++nameEnd;
        std::string name = s.substr(nameStart, nameEnd - nameStart);
        size_t gt = s.find('>', nameEnd);
        size_t tagEnd = gt == std::string::npos ? n : gt;
        bool container = name == "array" || name == "dict";
        if (container && closing) {
            if (depth > 0) --depth;
        } else if (container) {
            bool quoted = false;
            for (size_t k = nameEnd; k < tagEnd && !quoted; ++k) quoted = s[k] == '"' || s[k] == '\'';
            bool selfClosed = gt != std::string::npos && gt > nameEnd && s[gt - 1] == '/' && !quoted;
            if (!selfClosed && ++depth - 1 > maxDepth) return false;
        }
        i = gt == std::string::npos ? n : gt + 1;
    }
    return true;
}

// Binary: walks the object table from the top object, without recursion, remembering the
// depth of each container once known (so shared members cost nothing twice).
bool binaryDepthWithin(const std::string& s, int maxDepth) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t size = s.size();
    if (size < std::strlen(kBinaryMagic) + 2 + kTrailerSize) return false;
    const unsigned char* t = b + size - kTrailerSize;
    const size_t offsetSize = t[6], refSize = t[7];
    const uint64_t count = bigEndian(t + 8, 8), top = bigEndian(t + 16, 8), table = bigEndian(t + 24, 8);
    const size_t dataEnd = size - kTrailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (count == 0 || top >= count || table > dataEnd || count > (dataEnd - table) / offsetSize) return false;

    auto offsetOf = [&](uint64_t object) { return bigEndian(b + table + object * offsetSize, offsetSize); };
    // Where a container's member references start and how many there are (a dictionary's
    // keys and values alike); isContainer false for any other object. False for an object
    // that does not fit in the data.
    struct Members {
        bool isContainer = false;
        uint64_t first = 0, count = 0;
    };
    auto membersOf = [&](uint64_t object, Members* m) -> bool {
        uint64_t at = offsetOf(object);
        if (at >= table) return false;
        unsigned marker = b[at];
        unsigned type = marker >> 4;
        bool text = type == 0x5 || type == 0x6;
        if (type != 0xA && type != 0xC && type != 0xD && !text) return true;
        uint64_t length = marker & 0x0F;
        uint64_t next = at + 1;
        if (length == 0x0F) {
            if (next >= table || (b[next] >> 4) != 0x1 || (b[next] & 0x0F) > 3) return false;
            size_t bytes = size_t{1} << (b[next] & 0x0F);
            if (next + 1 + bytes > table) return false;
            length = bigEndian(b + next + 1, bytes);
            next += 1 + bytes;
        }
        if (length > table) return false;
        if (text) {
            // ASCII or UTF-16: the reader's text calls abort on a zero character inside.
            uint64_t unit = type == 0x5 ? 1 : 2;
            if (length > (table - next) / unit) return false;
            for (uint64_t k = 0; k < length; ++k) {
                const unsigned char* c = b + next + k * unit;
                if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
            }
            return true;
        }
        m->isContainer = true;
        uint64_t refs = type == 0xD ? length * 2 : length;
        if (refs > (table - next) / refSize) return false;
        m->first = next;
        m->count = refs;
        return true;
    };

    enum : uint8_t { kUnseen, kOnPath, kDone };
    std::vector<uint8_t> state(count, kUnseen);
    // For a walked object: the number of containers on its deepest path down, itself included
    // (0 for an object that is no container).
    std::vector<uint32_t> height(count, 0);
    // For a walked object: the objects the reader makes of it, members and itself, counted
    // up to just past the limit (a member referenced twice is made twice).
    std::vector<uint64_t> made(count, 0);
    auto addMade = [](uint64_t a, uint64_t b) { return std::min(a + b, kMaxPlistObjects + 1); };
    struct Frame {
        uint64_t object;
        Members members;
        uint64_t nextMember = 0;
        uint32_t highest = 0;  // of the members walked so far
        uint64_t made = 1;     // itself and the members walked so far
    };
    std::vector<Frame> path;  // path[k] is a container at depth k
    const size_t limit = static_cast<size_t>(maxDepth);

    Members rootMembers;
    if (!membersOf(top, &rootMembers)) return false;
    if (!rootMembers.isContainer) return true;
    state[top] = kOnPath;
    path.push_back(Frame{top, rootMembers});
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.nextMember == f.members.count) {
            uint32_t h = f.highest + 1;
            uint64_t n = f.made;
            state[f.object] = kDone;
            height[f.object] = h;
            made[f.object] = n;
            path.pop_back();
            if (n > kMaxPlistObjects) return false;
            if (!path.empty()) {
                path.back().highest = std::max(path.back().highest, h);
                path.back().made = addMade(path.back().made, n);
            }
            continue;
        }
        uint64_t member = bigEndian(b + f.members.first + f.nextMember * refSize, refSize);
        ++f.nextMember;
        if (member >= count || state[member] == kOnPath) return false;  // out of range, or a cycle
        const size_t memberDepth = path.size();
        if (state[member] == kDone) {
            uint32_t h = height[member];
            if (h > 0 && memberDepth + h - 1 > limit) return false;
            f.highest = std::max(f.highest, h);
            f.made = addMade(f.made, made[member]);
            if (f.made > kMaxPlistObjects) return false;
            continue;
        }
        Members m;
        if (!membersOf(member, &m)) return false;
        if (!m.isContainer) {
            state[member] = kDone;
            made[member] = 1;
            f.made = addMade(f.made, 1);
            if (f.made > kMaxPlistObjects) return false;
            continue;
        }
        if (memberDepth > limit) return false;
        state[member] = kOnPath;
        path.push_back(Frame{member, m});
    }
    return true;
}

}  // namespace

bool plistSafeToParse(const std::string& bytes, int maxDepth) {
    if (startsWith(bytes, 0, kBinaryMagic)) return binaryDepthWithin(bytes, maxDepth);
    return xmlDepthWithin(bytes, maxDepth);
}

}  // namespace fnd
