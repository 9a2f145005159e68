/*
 * Feeds property lists of chosen shapes, XML and binary, to the check that runs before the reader,
 * and holds the check, the parser and the log to the same verdict. Small builders make the raw
 * bytes, so lists that no writer would produce (a cycle, shared members, missing closings) can be
 * tried too. The later tests follow the limit to where lists are used: a file written and read
 * back, the main bundle's Info.plist, and the defaults file in the home folder. The log sink is
 * shared by the whole process, which is why the table test clears it before each case.
 */
#include "foundation/PlistDepth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "foundation/Value.h"
#include "support/TestSupport.h"

namespace {
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
// The logged refusal up to the name of its source. The tests append a name or search for this
// prefix alone, so a change of the message's wording has to be made here as well.
constexpr const char* kRefusedLine = "Property list refused (nested deeper than 512 levels, a zero character in a text, or an object table that does not hold together): ";

// Reserves the full length first, so that 100000 repetitions do not make the text grow again and
// again. A count of zero gives an empty string.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `containers` arrays nested in one another, as XML.
std::string xmlArrays(size_t containers) {
    return std::string(kXmlHead) + repeat("<array>", containers) + repeat("</array>", containers) + "</plist>";
}

// A binary list of `containers` arrays, each holding the next (twice when shared is set, so
// that the reader makes 2^containers arrays of it); the last one is empty, or holds the first.
std::string binaryArrays(size_t containers, bool shared = false, bool cycle = false) {
    // References are object indexes, so two bytes reach 65535 and a list of 100000 arrays needs
    // four. Offsets are byte positions: those 100000 arrays take about 500 KB, too far for two
    // bytes.
    const size_t refSize = containers > 65000 ? 4 : 2, offsetSize = 4;
    // Binary lists store numbers with the highest byte first: put(out, 258, 2) appends 0x01, then
    // 0x02.
    auto put = [](std::string& out, uint64_t v, size_t bytes) {
        for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (size_t i = 0; i < containers; ++i) {
        // Taken before the object's own bytes are added, and counted from the start of the file:
        // the first array is at 8, just behind the header.
        offsets.push_back(out.size());
        bool last = i + 1 == containers;
        // Index 0 for the last array is used only with cycle set, where it points back to the
        // outermost array.
        uint64_t next = last ? 0 : i + 1;
        if (last && !cycle) {
            // The upper half of the marker says array, the lower half is the member count: 0xA0 is
            // empty, 0xA1 holds one member, 0xA2 two.
            out.push_back(static_cast<char>(0xA0));
            continue;
        }
        out.push_back(static_cast<char>(shared ? 0xA2 : 0xA1));
        put(out, next, refSize);
        // The same index twice adds a few bytes to the list but doubles what has to be made from
        // it at that level.
        if (shared) put(out, next, refSize);
    }
    uint64_t table = out.size();
    for (uint64_t o : offsets) put(out, o, offsetSize);
    // The trailer is 32 bytes and has to come last: six zero bytes, the two sizes, then three
    // eight-byte numbers for the object count, the top object (index 0) and the position of the
    // offset table.
    out.append(6, '\0');
    out.push_back(static_cast<char>(offsetSize));
    out.push_back(static_cast<char>(refSize));
    put(out, containers, 8);
    put(out, 0, 8);
    put(out, table, 8);
    return out;
}

// A value of `containers` arrays nested in one another.
fnd::Value nestedValue(size_t containers) {
    // The innermost array counts as the first container, so the loop starts at 1 and wraps
    // containers - 1 times.
    fnd::Value v = fnd::Value(fnd::Array{});
    for (size_t i = 1; i < containers; ++i) v = fnd::Value(fnd::Array{v});
    return v;
}
}  // namespace

// 513 containers put the innermost at depth 512, the deepest a JSON text may nest as well.
TEST(PlistDepthTest, ListsNestedDeeperThanTheLimitAreRefusedBeforeTheReaderSeesThem) {
    fnd::LogSink::startCapture(false);
    struct Case {
        // The bytes are a std::string because the binary lists, and one XML text, hold zero
        // characters that would end a C string.
        std::string name, bytes;
        bool readable;
    };
    // The comment and quoted-slash cases look balanced to a naive count, yet leave 1000 and 600
    // arrays open. Ten thousand empty siblings stay shallow and pass. Twelve shared arrays unfold
    // to 1 + 2 + ... + 2048 = 4095 and pass; sixty are well within the depth limit and fail by
    // their number alone. The cut binary list ends after 20 bytes, less than a trailer. The last
    // case is built by hand: a dictionary at 8, its key at 11, its value at 15 and the offset
    // table at 17 (0x11).
    const Case cases[] = {
        {"xml 513", xmlArrays(513), true},
        {"xml 514", xmlArrays(514), false},
        {"xml 100000", xmlArrays(100000), false},
        {"xml dictionaries", std::string(kXmlHead) + repeat("<dict><key>k</key>", 600) + "<true/>" + repeat("</dict>", 600) + "</plist>", false},
        {"xml unclosed", std::string(kXmlHead) + repeat("<array>", 60000), false},
        {"xml closings hidden in comments", std::string(kXmlHead) + repeat("<array><!-- </array> -->", 1000) + "</plist>", false},
        {"xml quoted slash", std::string(kXmlHead) + repeat("<array x=\"/\">", 600) + "</plist>", false},
        {"xml many empty siblings", std::string(kXmlHead) + "<array>" + repeat("<array/><dict/>", 5000) + "</array></plist>", true},
        {"binary 513", binaryArrays(513), true},
        {"binary 514", binaryArrays(514), false},
        {"binary 100000", binaryArrays(100000), false},
        {"binary shared members", binaryArrays(12, true), true},
        {"binary shared members making 2^60 objects", binaryArrays(60, true), false},
        {"binary cycle", binaryArrays(3, false, true), false},
        {"binary truncated trailer", binaryArrays(3).substr(0, 20), false},
        // The reader's text calls abort on a zero character.
        {"xml zero byte in a text", std::string(kXmlHead) + "<dict><key>k</key><string>a" + std::string(1, '\0') + "b</string></dict></plist>", false},
        {"binary zero in a key", std::string("bplist00\xd1\x01\x02\x53\x61\x00\x62\x51\x63\x08\x0b\x0f", 20) +
             std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(15, '\0') + "\x11", false},
    };
    for (const auto& c : cases) {
        // Without this, a refusal logged for an earlier case would stay in the captured text.
        fnd::LogSink::clearCaptured();
        EXPECT_EQ(fnd::plistSafeToParse(c.bytes), c.readable) << c.name;
        auto v = fnd::parsePlist(c.bytes, c.name);
        EXPECT_EQ(v.has_value(), c.readable) << c.name;
        // Works both ways: a refused list must be logged under its own name, and an accepted one
        // must leave no such line.
        EXPECT_EQ(fnd::LogSink::contains(std::string(kRefusedLine) + c.name), !c.readable)
            << c.name;
    }
}

TEST(PlistDepthTest, TheDeepestValueWrittenReadsBack) {
    lhtest::TempDir dir;
    std::string path = dir.path() + "/deep.plist";
    ASSERT_TRUE(fnd::writeXMLPlistFile(nestedValue(513), path));
    auto v = fnd::readPlistFile(path);
    ASSERT_TRUE(v.has_value());
    size_t containers = 0;
    // Steps into the first member until an array is empty. That innermost array is counted before
    // the walk ends, so the total matches the argument of nestedValue.
    for (const fnd::Value* at = &*v; at && at->isArray(); at = at->array()->empty() ? nullptr : &at->array()->front())
        ++containers;
    EXPECT_EQ(containers, 513u);
}

// A refused Info.plist must still leave a dictionary, so code that looks up keys finds an empty
// one and not null.
TEST(PlistDepthTest, ADeepInfoPlistLeavesAnEmptyInfoDictionary) {
    lhtest::TempDir bundle, home;
    bundle.write("Info.plist", xmlArrays(50000));
    lhtest::useTestPlatform(bundle.path(), home.path());
    fnd::Bundle::mainBundle().reload();  // again, with the log captured
    EXPECT_TRUE(fnd::Bundle::mainBundle().infoDictionary().isDictionary());
    EXPECT_TRUE(fnd::Bundle::mainBundle().infoDictionary().dictionary()->empty());
    EXPECT_TRUE(fnd::LogSink::contains(std::string(kRefusedLine)));
}

TEST(PlistDepthTest, AnUnreadableDefaultsFileIsKeptAsideAndTheDefaultsStartEmpty) {
    lhtest::TempDir bundle, home;
    lhtest::writeInfoPlist(bundle.path(), fnd::Value(fnd::Dictionary{{"CFBundleIdentifier", "com.example.hall"}}));
    // The defaults file bears the bundle identifier written to Info.plist above; the two have to
    // agree for the stored bytes to be found.
    const std::string file = home.path() + "/Library/Preferences/com.example.hall.plist";
    for (const std::string& stored : {binaryArrays(100000), xmlArrays(600), std::string("not a property list")}) {
        home.write("Library/Preferences/com.example.hall.plist", stored);
        // Clears the copy left by the previous round, so that the comparison below can only see
        // one made in this round.
        std::filesystem::remove(file + ".unreadable");
        lhtest::useTestPlatform(bundle.path(), home.path());
        auto& defaults = fnd::UserDefaults::standardUserDefaults();
        defaults.setObject("AppLanguagesKey", "fr");
        // Compared after a value has been set: the new defaults must not replace the old bytes
        // before they are put aside unchanged.
        EXPECT_EQ(lhtest::readFile(file + ".unreadable"), stored);
        EXPECT_TRUE(fnd::LogSink::contains("kept aside as " + file + ".unreadable"));
        defaults.reload();
        EXPECT_EQ(defaults.stringForKey("AppLanguagesKey"), "fr");
        ASSERT_TRUE(defaults.objectForKey("AppLanguagesKey").isString());
        EXPECT_EQ(defaults.objectForKey("other").isNull(), true);
    }
}
