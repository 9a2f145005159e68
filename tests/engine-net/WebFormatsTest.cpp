// The readers of web formats that the scripts' requests take from outside: MIME types (a
// Content-Type, overrideMimeType's text, a data: URL's head), data: URLs with their base64
// bodies, and the encoding a charset label names with the text it decodes to.

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "engine/network/DataURL.h"
#include "engine/network/MimeType.h"
#include "engine/network/TextEncoding.h"
#include "engine/network/XMLHttpRequestNative.h"
#include "support/TestSupport.h"

namespace {

using cc::network::DataURL;
using cc::network::MimeType;

constexpr const char* kFailure = "<failure>";

std::string serialized(const std::optional<MimeType>& mime) { return mime ? mime->serialize() : kFailure; }

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(MimeTypeTest, ParsesAndWritesAsTheWebDoes) {
    const TextCase cases[] = {
        {"plain", "text/html", "text/html"},
        {"letter case of type, subtype and names goes, of values stays", "TEXT/HTML;CHARSET=GBK", "text/html;charset=GBK"},
        {"blanks around the whole and the subtype", " \t\ntext/plain \r;charset=a\n", "text/plain;charset=a"},
        {"blanks before a name are skipped", "text/html;   charset=gbk", "text/html;charset=gbk"},
        {"the first of two same-named parameters wins", "text/html;charset=gbk;CHARSET=windows-1255", "text/html;charset=gbk"},
        {"quotes go when the value is a token", "text/html;charset=\"gbk\"", "text/html;charset=gbk"},
        {"an unterminated quote ends with the text", "text/html;charset=\"gbk", "text/html;charset=gbk"},
        {"text after a closing quote is dropped", "text/html;charset=\"gbk\"x;a=b", "text/html;charset=gbk;a=b"},
        {"backslash escapes in a quoted value", "text/html;charset=\"u\\t\\f-8\"", "text/html;charset=utf-8"},
        {"a value that is no token is quoted and escaped", "text/html;a=\"b\\\\c\\\"d\"", "text/html;a=\"b\\\\c\\\"d\""},
        {"an empty quoted value stays", "text/html;a=\"\"", "text/html;a=\"\""},
        {"a leading blank in a value is kept, so quoted", "text/plain;charset= waddup", "text/plain;charset=\" waddup\""},
        {"a trailing blank in a value goes", "text/plain;charset=waddup   ;a=b", "text/plain;charset=waddup;a=b"},
        {"an empty value is skipped", "text/html;charset=;a=b", "text/html;a=b"},
        {"a name without a value is skipped", "text/html;charset;a=b", "text/html;a=b"},
        {"a name at the end after = is skipped", "text/html;charset=", "text/html"},
        {"empty parameters", "text/html;;;charset=gbk;", "text/html;charset=gbk"},
        {"a name that is no token is skipped", "text/html;char set=gbk;a=b", "text/html;a=b"},
        {"a blank before = makes no token", "text/html;charset =gbk", "text/html"},
        {"DEL in a value is refused", std::string("text/html;a=\x7F;charset=gbk"), "text/html;charset=gbk"},
        {"bytes above 0x7F in a value are kept, quoted", "text/html;a=g\xE9k", "text/html;a=\"g\xE9k\""},
        {"*/* is a MIME type", "*/*", "*/*"},
        {"empty", "", kFailure},
        {"no slash", "text", kFailure},
        {"a parameter but no type", "charset=waddup", kFailure},
        {"no subtype", "text/", kFailure},
        {"no subtype before the parameters", "text/;charset=gbk", kFailure},
        {"no type", "/html", kFailure},
        {"a blank in the type", "te xt/html", kFailure},
        {"a blank inside the subtype", "text/ht ml", kFailure},
        {"a separator in the subtype", "text/ht@ml", kFailure},
        {"a zero byte in the subtype", std::string("text/html\0", 10), kFailure},
        {"a byte above 0x7F in the type", "t\xE9xt/html", kFailure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialized(MimeType::parse(c.input)), c.expected) << c.name;
        // What was written reads back as itself.
        if (auto mime = MimeType::parse(c.input)) EXPECT_EQ(serialized(MimeType::parse(mime->serialize())), c.expected) << c.name;
    }
    auto mime = MimeType::parse("Text/HTML;Charset=\"gbk\"");
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->essence(), "text/html");
    ASSERT_TRUE(mime->parameter("charset"));
    EXPECT_EQ(*mime->parameter("charset"), "gbk");
    mime->setParameter("charset", "UTF-8");
    mime->setParameter("x", "a b");
    EXPECT_EQ(mime->serialize(), "text/html;charset=UTF-8;x=\"a b\"");
}

TEST(MimeTypeTest, TheMimeTypeOfACombinedContentTypeIsTheLastValidOne) {
    const TextCase cases[] = {
        {"one", "text/plain;charset=gbk", "text/plain;charset=gbk"},
        {"the last wins, its essence new: the charset goes", "text/plain;charset=gbk, text/html", "text/html"},
        {"the same essence keeps the earlier charset", "text/html;charset=gbk, text/html", "text/html;charset=gbk"},
        {"the same essence with a charset of its own", "text/html;charset=gbk, text/html;charset=utf-8",
         "text/html;charset=utf-8"},
        {"*/* is skipped", "text/html;charset=gbk, */*", "text/html;charset=gbk"},
        {"an invalid part is skipped", "text/html;charset=gbk, nonsense", "text/html;charset=gbk"},
        {"a comma inside quotes splits nothing", "text/html;x=\"a,b\"", "text/html;x=\"a,b\""},
        {"a quoted comma, then another type", "text/html;x=\"a,b\", text/plain", "text/plain"},
        {"empty fields combined", ", ", kFailure},
        {"empty", "", kFailure},
    };
    for (const auto& c : cases) EXPECT_EQ(serialized(MimeType::extract(c.input)), c.expected) << c.name;
}

// "mime|hex of the body", or the failure mark.
std::string readData(const std::string& url) {
    auto data = DataURL::parse(url);
    if (!data) return kFailure;
    return data->mimeType.serialize() + "|" + lhtest::hexBytes(data->body);
}
std::string hexOf(const std::string& text) { return lhtest::hexBytes(text); }

TEST(DataURLTest, TypeAndBodyComeFromTheURL) {
    const TextCase cases[] = {
        {"text", "data:text/plain,Hello, World!", "text/plain|" + hexOf("Hello, World!")},
        {"no type: US-ASCII text", "data:,Hello", "text/plain;charset=US-ASCII|" + hexOf("Hello")},
        {"scheme in any letter case", "DaTa:,x", "text/plain;charset=US-ASCII|78"},
        {"a type of its own", "data:image/png,x", "image/png|78"},
        {"a charset", "data:text/html;charset=UTF-8,x", "text/html;charset=UTF-8|78"},
        {"parameters only: text/plain with them", "data:;charset=utf-8,x", "text/plain;charset=utf-8|78"},
        {"a type that does not parse: US-ASCII text", "data:nonsense,x", "text/plain;charset=US-ASCII|78"},
        {"blanks around the type", "data: \ttext/plain \f,x", "text/plain|78"},
        {"percent escapes in the body", "data:,%E2%82%ACa%2C", "text/plain;charset=US-ASCII|e2 82 ac 61 2c"},
        {"broken escapes stay", "data:,%zz%4", "text/plain;charset=US-ASCII|" + hexOf("%zz%4")},
        {"the fragment goes", "data:,a#b", "text/plain;charset=US-ASCII|61"},
        {"the query stays in the body", "data:,a?b", "text/plain;charset=US-ASCII|61 3f 62"},
        {"an empty body", "data:text/plain,", "text/plain|"},
        {"no comma", "data:text/plain", kFailure},
        {"another scheme", "http://host/,x", kFailure},
        {"escapes in the type stay", "data:text/plain%3Bbase64,SGk=", "text/plain%3bbase64|" + hexOf("SGk=")},
    };
    for (const auto& c : cases) EXPECT_EQ(readData(c.input), c.expected) << c.name;
}

TEST(DataURLTest, Base64BodiesDecodeAsTheWebDecodesThem) {
    const TextCase cases[] = {
        {"padded", "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==", "text/plain|" + hexOf("Hello, World!")},
        {"unpadded", "data:;base64,SGVsbG8", "text/plain;charset=US-ASCII|" + hexOf("Hello")},
        {"marker in any letter case, blanks before it", "data:text/html ;  BaSe64,PGI+", "text/html|" + hexOf("<b>")},
        {"the marker with a parameter before it", "data:text/plain;charset=utf-8;base64,SGk=", "text/plain;charset=utf-8|48 69"},
        {"escaped padding and blanks", "data:;base64,SGV%20sbG8%3D", "text/plain;charset=US-ASCII|" + hexOf("Hello")},
        {"every byte value", "data:;base64,AAEC/w==", "text/plain;charset=US-ASCII|00 01 02 ff"},
        {"- and _ are no base64", "data:;base64,-_==", kFailure},
        {"an empty body", "data:;base64,", "text/plain;charset=US-ASCII|"},
        {"too much padding", "data:;base64,SGVsbG8==", kFailure},
        {"padding inside", "data:;base64,ab=c", kFailure},
        {"one letter", "data:;base64,a", kFailure},
        {"three padding marks", "data:;base64,a===", kFailure},
        {"a marker not at the end is no parameter either", "data:text/plain;base64;x=y,SGk=", "text/plain;x=y|" + hexOf("SGk=")},
        {"a marker without its semicolon", "data:text/plainbase64,SGk=", "text/plainbase64|" + hexOf("SGk=")},
        {"base64x is no marker", "data:text/plain;base64x,SGk=", "text/plain|" + hexOf("SGk=")},
    };
    for (const auto& c : cases) EXPECT_EQ(readData(c.input), c.expected) << c.name;
    // Left-over bits of a last partial group are dropped: "SGVsbG9" is "Hello" and 4 bits.
    EXPECT_EQ(cc::network::forgivingBase64Decode("SGVsbG9").value_or(kFailure), "Hello");
    EXPECT_EQ(cc::network::forgivingBase64Decode(" S G k = ").value_or(kFailure), "Hi");
}

struct LabelCase {
    const char* label;
    const char* encoding;  // null: no encoding
};

TEST(TextEncodingTest, LabelsNameTheEncodingsBrowsersReadThemAs) {
    const LabelCase cases[] = {
        {"utf-8", "utf-8"}, {"UTF8", "utf-8"}, {" unicode-1-1-utf-8\t", "utf-8"}, {"unicode20utf8", "utf-8"},
        {"gb2312", "gbk"}, {"GB_2312-80", "gbk"}, {"chinese", "gbk"}, {"x-gbk", "gbk"}, {"gb18030", "gb18030"},
        {"latin1", "windows-1252"}, {"ascii", "windows-1252"}, {"us-ascii", "windows-1252"}, {"iso-8859-1", "windows-1252"},
        {"iso-8859-9", "windows-1254"}, {"tis-620", "windows-874"}, {"iso-8859-11", "windows-874"},
        {"sjis", "shift_jis"}, {"ms932", "shift_jis"}, {"windows-31j", "shift_jis"}, {"ks_c_5601-1987", "euc-kr"},
        {"windows-949", "euc-kr"}, {"big5-hkscs", "big5"}, {"x-euc-jp", "euc-jp"}, {"csiso2022jp", "iso-2022-jp"},
        {"koi", "koi8-r"}, {"koi8-ru", "koi8-u"}, {"x-mac-ukrainian", "x-mac-cyrillic"}, {"mac", "macintosh"},
        {"logical", "iso-8859-8-i"}, {"visual", "iso-8859-8"}, {"iso-8859-16", "iso-8859-16"}, {"866", "ibm866"},
        {"utf-16", "utf-16le"}, {"ucs-2", "utf-16le"}, {"unicodefffe", "utf-16be"}, {"x-user-defined", "x-user-defined"},
        {"iso-2022-kr", "replacement"}, {"hz-gb-2312", "replacement"},
        {"replacement", nullptr}, {"utf-32", nullptr}, {"utf-7", nullptr}, {"gb 2312", nullptr}, {"", nullptr},
        {"latin-1", nullptr}, {"iso8859_1", nullptr}, {"x", nullptr},
    };
    for (const auto& c : cases) {
        auto encoding = cc::network::encodingForLabel(c.label);
        EXPECT_EQ(encoding ? std::string(*encoding) : std::string("<none>"), c.encoding ? c.encoding : "<none>") << c.label;
    }
    EXPECT_FALSE(cc::network::encodingForLabel(std::string("utf-8\0", 6)));
}

// The text as hexadecimal UTF-16 units.
std::string units(const std::string& bytes, const std::string& label) {
    auto text = cc::network::xhr::decodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), label);
    std::string out;
    char buf[8];
    for (JSChar u : text) {
        std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", u);
        out += buf;
    }
    return out;
}

TEST(TextEncodingTest, EveryEncodingDecodesThroughItsConverter) {
    // Each encoding reads ASCII letters as themselves: its converter is there.
    const char* asciiCompatible[] = {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
                                     "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13",
                                     "iso-8859-14", "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh",
                                     "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
                                     "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
                                     "x-mac-cyrillic", "gbk", "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis",
                                     "euc-kr", "utf-8", "x-user-defined"};
    for (const char* e : asciiCompatible) EXPECT_EQ(units("Az", e), "0041 007A") << e;

    const struct {
        const char* name;
        std::string bytes;
        const char* label;
        const char* expected;
    } cases[] = {
        {"gb2312 reads GBK's own characters", "\x81\x40\xC4\xE3", "gb2312", "4E02 4F60"},
        {"gb18030's four-byte form", "\x81\x30\x81\x30", "gb18030", "0080"},
        {"big5", "\xA4\x40", "big5", "4E00"},
        {"shift_jis", "\x93\xFA\x96\x7B", "sjis", "65E5 672C"},
        {"euc-jp", "\xC6\xFC", "euc-jp", "65E5"},
        {"iso-2022-jp", "\x1B$BF|\x1B(B", "iso-2022-jp", "65E5"},
        {"euc-kr", "\xC7\xD1", "korean", "D55C"},
        {"windows-1251", "\xC0", "cp1251", "0410"},
        {"koi8-r", "\xC1", "koi8", "0430"},
        {"ibm866", "\x80", "866", "0410"},
        {"iso-8859-16", "\xA1", "iso-8859-16", "0104"},
        {"macintosh", "\x80", "mac", "00C4"},
        {"windows-874", "\xA1", "tis-620", "0E01"},
        {"latin1 is windows-1252", "\x80\x81\xE9", "latin1", "20AC 0081 00E9"},
        {"a byte a single-byte encoding lacks is U+FFFD", "a\xA5\xAE", "iso-8859-3", "0061 FFFD FFFD"},
        {"a cut-off sequence is U+FFFD", "a\x81", "shift_jis", "0061 FFFD"},
        {"x-user-defined", "\x80\xFF", "x-user-defined", "F780 F7FF"},
        {"utf-16be", std::string("\0a", 2), "utf-16be", "0061"},
        {"utf-16", std::string("a\0", 2), "utf-16", "0061"},
        {"replacement: the body is one U+FFFD", "abc", "iso-2022-kr", "FFFD"},
        {"replacement of nothing is nothing", "", "iso-2022-kr", ""},
        {"an unknown label reads as UTF-8", "\xC3\xA9", "utf-7", "00E9"},
        {"a byte-order mark decides over the label", "\xEF\xBB\xBF\xC3\xA9", "gbk", "00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(units(c.bytes, c.label), c.expected) << c.name;
}

}  // namespace
