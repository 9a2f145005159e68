/*
 * Turns JSON text into a device profile and puts a profile into force. fromFile reads the text and
 * hands it to fromJSON, which goes through the document with one Reader for each object. A member
 * left out keeps the value the profile already has, and the first fault ends the reading with no
 * profile. Nothing reaches the screen, the device or the memory figures until apply is called.
 */
#include "uikit/DeviceProfile.h"

#include <cmath>
#include <limits>

#include "foundation/FileManager.h"
#include "foundation/Value.h"
#include "uikit/UIScreen.h"

namespace ui {

namespace {
// Reads the members of one JSON object, refusing members it does not know and values of
// the wrong kind; the first fault is kept in error.
class Reader {
public:
    // The object is held by reference, so the Value must outlive the Reader; in fromJSON the local
    // document does.
    Reader(const fnd::Value& object, std::string path, std::string* error)
        : object_(object), path_(std::move(path)), error_(error) {}

    bool isObject() {
        if (object_.isDictionary()) return true;
        return fail(path_.empty() ? "the profile must be a JSON object" : "\"" + path_ + "\" must be an object");
    }
    // Call only after isObject has returned true, because dictionary() is dereferenced here
    // unchecked. The callers keep that order with a short-circuiting ||.
    bool onlyKnows(std::initializer_list<const char*> names) {
        for (const auto& [key, value] : *object_.dictionary()) {
            bool known = false;
            for (const char* n : names) known = known || key == n;
            if (!known) return fail("unknown member \"" + name(key) + "\"");
        }
        return true;
    }
    // A JSON null counts as absent, so "scale": null keeps the default scale.
    const fnd::Value* member(const char* key) {
        const fnd::Value& v = object_[key];
        return v.isNull() ? nullptr : &v;
    }
    // An absent member is a success that leaves *out alone, so the caller puts the default there
    // first. The bounds are inclusive: a screen width of 1 passes, while 0 fails with a message
    // that names "screen.width".
    bool number(const char* key, double* out, double minimum, double maximum = std::numeric_limits<double>::max()) {
        const fnd::Value* v = member(key);
        if (!v) return true;
        // NaN compares false with both bounds, so the range tests alone would let it through;
        // isfinite stops it.
        if (!v->isNumber() || v->isBool() || !std::isfinite(v->numberOr(0)) || v->numberOr(0) < minimum)
            return fail("\"" + name(key) + "\" must be a number of at least " + std::to_string(static_cast<int64_t>(minimum)));
        if (v->numberOr(0) > maximum)
            return fail("\"" + name(key) + "\" must be a number of at most " + std::to_string(static_cast<uint64_t>(maximum)));
        *out = v->numberOr(0);
        return true;
    }
    bool text(const char* key, std::string* out) {
        const fnd::Value* v = member(key);
        if (!v) return true;
        if (!v->isString() || v->string()->empty()) return fail("\"" + name(key) + "\" must be a non-empty text");
        *out = *v->string();
        return true;
    }
    // The child shares the error text and carries the path, so a fault inside it is reported to
    // the outer caller under its full name, such as "memory.pageSize".
    Reader child(const char* key) { return Reader(object_[key], name(key), error_); }
    // Returns false so that a check can report and give up in one statement.
    bool fail(const std::string& why) {
        if (error_ && error_->empty()) *error_ = why;
        return false;
    }

private:
    std::string name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    const fnd::Value& object_;
    std::string path_;
    std::string* error_;
};

// On failure the profile may already hold a new web content limit; fromJSON then discards the
// whole profile.
bool readMemory(Reader r, DeviceProfile* p) {
    if (!r.isObject() ||
        !r.onlyKnows({"physicalBytes", "availableBytes", "pageSize", "freePages", "externalPages", "purgeablePages",
                      "speculativePages", "webContentLimitBytes"}))
        return false;
    // The web engine counts its limit in whole mebibytes, in 32 bits.
    constexpr double kMinWebContent = 1 << 20, kMaxWebContent = 0x1p50;
    // Starts from the profile's present limit, so an absent member writes the same number back.
    // The upper bound of 2^50 bytes is 2^30 mebibytes, which fits in 32 bits, and a double holds
    // whole numbers of that size exactly.
    double webContent = static_cast<double>(p->webContentLimitBytes);
    if (!r.number("webContentLimitBytes", &webContent, kMinWebContent, kMaxWebContent)) return false;
    p->webContentLimitBytes = static_cast<uint64_t>(webContent);
    // Stays true only when none of the seven machine figures is given.
    bool machineFigures = true;
    for (const char* key : {"physicalBytes", "availableBytes", "pageSize", "freePages", "externalPages", "purgeablePages",
                            "speculativePages"})
        if (r.member(key)) machineFigures = false;
    // Only the web content limit given: the figures stay this machine's own.
    if (machineFigures && r.member("webContentLimitBytes")) return true;
    // From here on the figures become fixed: the machine is read once, the given members replace
    // their readings, and the rest stay as they were at this moment. An empty "memory" object
    // comes this way too.
    fnd::SystemMemorySource machine;
    fnd::VMStatistics s = machine.hostStatistics();
    double physical = static_cast<double>(machine.physicalMemory());
    double available = static_cast<double>(machine.availableToProcess());
    double pageSize = static_cast<double>(s.pageSize), freePages = s.freeCount, external = s.externalPageCount,
           purgeable = s.purgeableCount, speculative = s.speculativeCount;
    // The largest page count, 2^32 - 1, times the largest page size, 2^30, stays below 2^62, so
    // the product fits in 64 bits.
    constexpr double kMaxPages = std::numeric_limits<uint32_t>::max();
    // Byte figures and the page size are kept in 64 bits, and a page count times the page size
    // must fit there too.
    constexpr double kMaxBytes = 0x1p62, kMaxPageSize = 0x1p30;
    bool ok = r.number("physicalBytes", &physical, 0, kMaxBytes) && r.number("availableBytes", &available, 0, kMaxBytes) &&
              r.number("pageSize", &pageSize, 1, kMaxPageSize) && r.number("freePages", &freePages, 0) &&
              r.number("externalPages", &external, 0) && r.number("purgeablePages", &purgeable, 0) &&
              r.number("speculativePages", &speculative, 0);
    if (!ok) return false;
    // number() checked these only against 0. The upper limit has to be tested before the casts
    // below, since converting a double that is out of range for uint32_t is undefined.
    for (double pages : {freePages, external, purgeable, speculative})
        if (pages > kMaxPages) return r.fail("page counts must fit in 32 bits");
    // The casts drop any fraction: 100.7 pages become 100.
    s.pageSize = static_cast<uint64_t>(pageSize);
    s.freeCount = static_cast<uint32_t>(freePages);
    s.externalPageCount = static_cast<uint32_t>(external);
    s.purgeableCount = static_cast<uint32_t>(purgeable);
    s.speculativeCount = static_cast<uint32_t>(speculative);
    p->memory = std::make_shared<fnd::FixedMemorySource>(static_cast<uint64_t>(physical), static_cast<uint64_t>(available), s);
    return true;
}
}  // namespace

std::optional<DeviceProfile> DeviceProfile::fromJSON(const std::string& text, std::string* error) {
    // fail() writes only into an empty text, so a message left from an earlier call would hide the
    // new one.
    if (error) error->clear();
    auto parsed = fnd::parseJSON(text);
    // A failed parse gets a null Value, so that the root Reader exists and can report the fault.
    const fnd::Value document = parsed ? *parsed : fnd::Value();
    Reader root(document, "", error);
    if (!parsed) {
        root.fail("the profile is not valid JSON");
        return std::nullopt;
    }
    DeviceProfile p;
    // Unknown members are refused here and in each nested object, so a misspelt name is an error
    // and not a setting silently ignored.
    if (!root.isObject() || !root.onlyKnows({"screen", "safeAreaInsets", "idiom", "systemVersion", "memory"}))
        return std::nullopt;
    // Tested first because the object is optional: a child Reader on an absent member would fail
    // isObject.
    if (root.member("screen")) {
        Reader s = root.child("screen");
        if (!s.isObject() || !s.onlyKnows({"width", "height", "scale"}) || !s.number("width", &p.screenSize.width, 1) ||
            !s.number("height", &p.screenSize.height, 1) || !s.number("scale", &p.scale, 1))
            return std::nullopt;
    }
    if (root.member("safeAreaInsets")) {
        Reader s = root.child("safeAreaInsets");
        if (!s.isObject() || !s.onlyKnows({"top", "left", "bottom", "right"}) ||
            !s.number("top", &p.safeAreaInsets.top, 0) || !s.number("left", &p.safeAreaInsets.left, 0) ||
            !s.number("bottom", &p.safeAreaInsets.bottom, 0) || !s.number("right", &p.safeAreaInsets.right, 0))
            return std::nullopt;
    }
    std::string idiom;
    if (!root.text("idiom", &idiom)) return std::nullopt;
    // An empty idiom can only mean that the member was absent, as text() refuses an empty string.
    // "phone" needs no assignment because it is the default.
    if (idiom == "pad") p.idiom = UIUserInterfaceIdiom::Pad;
    else if (!idiom.empty() && idiom != "phone") {
        root.fail("\"idiom\" must be \"phone\" or \"pad\"");
        return std::nullopt;
    }
    if (!root.text("systemVersion", &p.systemVersion)) return std::nullopt;
    if (root.member("memory") && !readMemory(root.child("memory"), &p)) return std::nullopt;
    return p;
}

std::optional<DeviceProfile> DeviceProfile::fromFile(const std::string& path, std::string* error) {
    auto bytes = fnd::FileManager::defaultManager().contentsAtPath(path);
    if (!bytes) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    return fromJSON(*bytes, error);
}

// Passes on each field, also those left at their defaults and a null memory source, so a profile
// applied after another replaces it as a whole and is not merged with it.
void DeviceProfile::apply() const {
    auto& screen = UIScreen::mainScreen();
    screen.setBounds(CGRectMake(0, 0, screenSize.width, screenSize.height));
    screen.setScale(scale);
    screen.setSafeAreaInsets(safeAreaInsets);
    auto& device = UIDevice::currentDevice();
    device.setUserInterfaceIdiom(idiom);
    device.setSystemVersion(systemVersion);
    fnd::MemoryInfo::setSource(memory);
    fnd::MemoryInfo::setWebContentLimit(webContentLimitBytes);
}

}  // namespace ui
