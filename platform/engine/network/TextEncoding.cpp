/*
 * Turns a charset label into an encoding name and decodes bytes of that encoding to UTF-16 units.
 * One static table drives both steps: encodingForLabel looks a label up in a hash index built over
 * it, and decodeLegacy takes the resulting name back to its entry and picks a decoder. Most legacy
 * encodings go through an ICU converter, one goes through iconv, and "replacement" is answered
 * without reading the bytes. Each call opens and closes its own converter, so the table and its
 * index are the only shared state, and neither changes once built.
 */
#include "engine/network/TextEncoding.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "foundation/Ascii.h"

namespace cc::network {
namespace {

constexpr uint16_t kReplacement = 0xFFFD;

// One encoding. The name is both what encodingForLabel returns and what decodeLegacy matches
// exactly, so it must be unique and in lower case. Labels must be in lower case too, since lookups
// lower the text they are given.
struct Encoding {
    const char* name;
    const char* converter;  // ICU's converter for it; null where another path decodes it
    std::initializer_list<const char*> labels;
};

// Every label with its encoding, as browsers read them.
const Encoding kEncodings[] = {
    {"utf-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"ibm866", "ibm-866_P100-1995", {"866", "cp866", "csibm866", "ibm866"}},
    {"iso-8859-2", "iso-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
    {"iso-8859-3", "iso-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
    {"iso-8859-4", "iso-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
    {"iso-8859-5", "iso-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"iso-8859-6", "iso-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
      "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"iso-8859-7", "iso-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
      "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"iso-8859-8", "iso-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
      "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"iso-8859-8-i", "iso-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"iso-8859-10", "iso-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"iso-8859-13", "iso-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"iso-8859-14", "iso-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"iso-8859-15", "iso-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"iso-8859-16", nullptr, {"iso-8859-16"}},  // not in ICU's data: the system converter reads it
    {"koi8-r", "koi8-r", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"koi8-u", "koi8-u", {"koi8-ru", "koi8-u"}},
    {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "windows-874-2000", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", nullptr,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", "windows-1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5",
      "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    // gbk reads as gb18030, its superset.
    {"gbk", "gb18030",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", "gb18030", {"gb18030"}},
    {"big5", "ibm-1375_P100-2008", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"euc-jp", "euc-jp-2007", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"iso-2022-jp", "ISO_2022,locale=ja,version=0", {"csiso2022jp", "iso-2022-jp"}},
    {"shift_jis", "ibm-943_P15A-2003",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"euc-kr", "windows-949-2000",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    // Encodings that are never read: all of a body becomes one U+FFFD.
    {"replacement", nullptr, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr"}},
    {"utf-16be", nullptr, {"unicodefffe", "utf-16be"}},
    {"utf-16le", nullptr,
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", nullptr, {"x-user-defined"}},
};

// Built on the first call, which the language makes safe among threads, and never freed. Its keys
// are views of string literals and its values point into kEncodings, so both live as long as the
// process. If a label stood in two entries, emplace would keep the first.
const std::unordered_map<std::string_view, const Encoding*>& labelTable() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, const Encoding*>();
        for (const Encoding& e : kEncodings)
            for (const char* label : e.labels) t->emplace(label, &e);
        return t;
    }();
    return *table;
}

// Compares exactly, without trimming or lowering: callers pass a name that encodingForLabel gave,
// not a label.
const Encoding* find(std::string_view name) {
    for (const Encoding& e : kEncodings)
        if (name == e.name) return &e;
    return nullptr;
}

// Writes U+FFFD for every sequence the converter cannot read (ICU's own substitute is U+001A
// for some single-byte converters).
void toReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                   UErrorCode* error) {
    // ICU also calls this when a converter is reset, closed or cloned; nothing may be written
    // then. For the three reasons handled, clearing the error is what lets the conversion go on
    // after the bad sequence.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    *error = U_ZERO_ERROR;
    static const UChar replacement = kReplacement;
    // ICU's helper keeps the unit inside the converter when the target is full and reports the
    // overflow, so the replacement is not lost when the caller grows its buffer.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// None when the converter cannot be opened or the conversion fails as a whole; single bad
// sequences only become U+FFFD. The converter name must not be null, as ucnv_open would then open
// the platform's default converter.
std::optional<std::vector<uint16_t>> decodeWithICU(const char* converter, const uint8_t* bytes, size_t length) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converter, &error);
    if (U_FAILURE(error) || !cnv) return std::nullopt;
    ucnv_setToUCallBack(cnv, toReplacement, nullptr, nullptr, nullptr, &error);
    // The extra 16 units keep the buffer from being empty, so doubling it always gains room: 3
    // bytes start with 19 units, then 38.
    std::vector<uint16_t> out(length + 16);
    const char* in = reinterpret_cast<const char*>(bytes);
    const char* inEnd = in + length;
    size_t written = 0;
    for (;;) {
        // Computed anew each turn from the count written, because resize may have moved the
        // storage. `in` keeps its place between turns, so no byte is read twice.
        UChar* target = reinterpret_cast<UChar*>(out.data()) + written;
        UChar* targetEnd = reinterpret_cast<UChar*>(out.data()) + out.size();
        // ICU functions return at once when handed a failure, so the overflow of the last turn has
        // to be cleared.
        error = U_ZERO_ERROR;
        // The flush argument is true because all the input is present: a sequence cut off at the
        // end is then reported to the callback instead of being held back for more bytes.
        ucnv_toUnicode(cnv, &target, targetEnd, &in, inEnd, nullptr, true, &error);
        written = static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data()));
        if (error != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
    }
    // Closed before the error check, so the failing path releases the converter too.
    ucnv_close(cnv);
    if (U_FAILURE(error)) return std::nullopt;
    out.resize(written);
    return out;
}

// ISO-8859-16 through the C library's converter: a single-byte encoding that reads every byte.
std::optional<std::vector<uint16_t>> decodeWithIconv(const char* name, const uint8_t* bytes, size_t length) {
    // Naming the byte order keeps iconv from writing a byte-order mark, and the loop below can
    // join the low byte first on any machine.
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::vector<uint16_t> out;
    out.reserve(length);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = length;
    // Holds 2048 units; longer output comes over several turns.
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        size_t produced = sizeof buffer - oLeft;
        for (size_t k = 0; k + 1 < produced; k += 2)
            out.push_back(static_cast<uint16_t>(static_cast<uint8_t>(buffer[k]) | (static_cast<uint8_t>(buffer[k + 1]) << 8)));
        // E2BIG only means the buffer is full: iconv has already moved `in` and inLeft past what
        // it converted, so the next turn carries on from there.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        out.push_back(kReplacement);
        // An incomplete sequence at the end of the input gets one U+FFFD and ends the loop, as no
        // more bytes will come.
        if (errno == EINVAL) break;
        // iconv stops on the byte it cannot read, so it is stepped over here; otherwise the loop
        // would meet it forever.
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::optional<std::string_view> encodingForLabel(std::string_view label) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && blank(label.back())) label.remove_suffix(1);
    // Checked after trimming. The labels in the table are all shorter than 32 characters, so long
    // text is turned away before it is copied and lowered.
    if (label.empty() || label.size() > 32) return std::nullopt;
    const auto& table = labelTable();
    // " Latin1 " arrives here as "Latin1", is lowered to "latin1" and finds windows-1252. The
    // temporary string lives until find has returned, which is long enough for the view made of
    // it.
    auto it = table.find(fnd::ascii::lower(std::string(label)));
    if (it == table.end()) return std::nullopt;
    // The view is of a string literal, so callers may keep it.
    return std::string_view(it->second->name);
}

std::optional<std::vector<uint16_t>> decodeLegacy(std::string_view encoding, const uint8_t* bytes, size_t length) {
    const Encoding* e = find(encoding);
    if (!e) return std::nullopt;
    // Handled before the converter check below, which would otherwise give none for it. An empty
    // body stays empty rather than gaining a U+FFFD.
    if (encoding == "replacement") {
        if (length == 0) return std::vector<uint16_t>();
        return std::vector<uint16_t>{kReplacement};
    }
    if (encoding == "iso-8859-16") return decodeWithIconv("ISO-8859-16", bytes, length);
    // The remaining entries without a converter are those decodeText decodes itself before it
    // calls here.
    if (!e->converter) return std::nullopt;
    // When ICU lacks the converter this gives none, and decodeText then reads the body as UTF-8.
    return decodeWithICU(e->converter, bytes, length);
}

}  // namespace cc::network
