#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/URL.h"

namespace {

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(URLTest, TextsThatAreNoURLMakeNone) {
    for (const char* text : {"", "http://a b/", "http://h/\xE7\x81\xAF", "http://h/a|b", "http://h/\"", "http://h/<x>",
                             "http://h/#a#b", "http://h/%", "http://h/%4", "http://h/%zz", "http://h/%4g", "%",
                             "http://h/a\\b", "http://h/{x}", "http://h/^"}) {
        EXPECT_FALSE(fnd::URL::URLWithString(text)) << text;
    }
    for (const char* text : {"http://h/", "a", "mailto:x@y", "about:blank", "http://h/%41?%7E#%20", "/relative?q",
                             "http://[::1]:80/", "wggame://share&a"}) {
        auto url = fnd::URL::URLWithString(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->absoluteString(), text);  // kept as given
    }
}

TEST(URLTest, PartsAreReadAsWritten) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* pathAsWritten;
        const char* path;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"https://hall.test/a/b?x=1#f", "https", nullptr, nullptr, "hall.test", nullptr, "/a/b", "/a/b", "x=1", "f"},
        // Nothing lower-cased, no "/" added.
        {"HTTP://Hall.Test", "HTTP", nullptr, nullptr, "Hall.Test", nullptr, "", "", nullptr, nullptr},
        {"http://u:p@h.test:8080/", "http", "u", "p", "h.test", "8080", "/", "/", nullptr, nullptr},
        {"http://u@h", "http", "u", nullptr, "h", nullptr, "", "", nullptr, nullptr},
        {"http://u:@h", "http", "u", "", "h", nullptr, "", "", nullptr, nullptr},
        // The user info ends at its last "@"; a ":" after the host starts the port, also an empty one.
        {"http://a@b@h:/", "http", "a@b", nullptr, "h", "", "/", "/", nullptr, nullptr},
        {"http://[::1]:80/x", "http", nullptr, nullptr, "[::1]", "80", "/x", "/x", nullptr, nullptr},
        {"http://[::1]/", "http", nullptr, nullptr, "[::1]", nullptr, "/", "/", nullptr, nullptr},
        {"http://[::1/", "http", nullptr, nullptr, "", nullptr, "/", "/", nullptr, nullptr},  // unclosed: no host
        // The path decoded as the platform gives it, a final "/" dropped; the query as written.
        {"http://a.test/g%20h/%3Fx/?q=a%26b", "http", nullptr, nullptr, "a.test", nullptr, "/g%20h/%3Fx/", "/g h/?x",
         "q=a%26b", nullptr},
        {"http://a.test/%E7%81%AF", "http", nullptr, nullptr, "a.test", nullptr, "/%E7%81%AF", "/\xE7\x81\xAF", nullptr, nullptr},
        {"http://a.test/%C0%AF", "http", nullptr, nullptr, "a.test", nullptr, "/%C0%AF", "", nullptr, nullptr},  // not UTF-8
        {"http://a.test?", "http", nullptr, nullptr, "a.test", nullptr, "", "", "", nullptr},
        {"http://a.test#", "http", nullptr, nullptr, "a.test", nullptr, "", "", nullptr, ""},
        {"http://a.test/p#f?g", "http", nullptr, nullptr, "a.test", nullptr, "/p", "/p", nullptr, "f?g"},
        {"http://a.test/p?q?r#f", "http", nullptr, nullptr, "a.test", nullptr, "/p", "/p", "q?r", "f"},
        {"http://a.test/other=Y?connType=1", "http", nullptr, nullptr, "a.test", nullptr, "/other=Y", "/other=Y",
         "connType=1", nullptr},
        {"http:///x", "http", nullptr, nullptr, "", nullptr, "/x", "/x", nullptr, nullptr},
        {"file:///etc/", "file", nullptr, nullptr, "", nullptr, "/etc/", "/etc", nullptr, nullptr},
        // No authority.
        {"mailto:a@b.test", "mailto", nullptr, nullptr, "", nullptr, "a@b.test", "a@b.test", nullptr, nullptr},
        {"about:blank", "about", nullptr, nullptr, "", nullptr, "blank", "blank", nullptr, nullptr},
        {"a.test", "", nullptr, nullptr, "", nullptr, "a.test", "a.test", nullptr, nullptr},
        {"1a://h/", "", nullptr, nullptr, "", nullptr, "1a://h/", "1a://h", nullptr, nullptr},  // no scheme: a path
        {"//h.test/x?y", "", nullptr, nullptr, "h.test", nullptr, "/x", "/x", "y", nullptr},
        {"wggame://share&a%26b", "wggame", nullptr, nullptr, "share&a%26b", nullptr, "", "", nullptr, nullptr},
        {"javascript:alert(1)", "javascript", nullptr, nullptr, "", nullptr, "alert(1)", "alert(1)", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto url = fnd::URL::URLWithString(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->user(), opt(c.user)) << c.text;
        EXPECT_EQ(url->password(), opt(c.password)) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), opt(c.port)) << c.text;
        EXPECT_EQ(url->pathAsWritten(), c.pathAsWritten) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), opt(c.query)) << c.text;
        EXPECT_EQ(url->fragment(), opt(c.fragment)) << c.text;
    }
}

TEST(URLTest, SchemeOfAnyText) {
    struct Case {
        const char* text;
        const char* scheme;
    } cases[] = {{"game://Hello World", "game"}, {"wggame://a|b", "wggame"}, {"a+b-c.d:x", "a+b-c.d"}, {"HTTP:", "HTTP"},
                 {":x", ""}, {"1http://h", ""}, {"ht tp://h", ""}, {"no colon", ""}, {"", ""}, {"h\xC3\xA9:x", ""}};
    for (const auto& c : cases) EXPECT_EQ(fnd::URL::schemeOf(c.text), c.scheme) << c.text;
}

TEST(URLTest, RemovingPercentEncodingDecodesEveryEscapeOrGivesNone) {
    struct Case {
        const char* text;
        const char* decoded;  // null: none
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"Hello%20World", "Hello World"},
        {"share&a%26b", "share&a&b"},
        {"%e7%81%AF", "\xE7\x81\xAF"},    // either case of hex digit
        {"%2541", "%41"},                 // decoded once
        {"%EF%BF%BD", "\xEF\xBF\xBD"},    // U+FFFD itself is text
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        // Broken escapes.
        {"%", nullptr},
        {"a%", nullptr},
        {"a%4", nullptr},
        {"%zz", nullptr},
        {"%4g", nullptr},
        {"%g4", nullptr},
        {"%%41", nullptr},
        // Bytes that are not UTF-8, written or decoded.
        {"%C0%AF", nullptr},
        {"%FF", nullptr},
        {"%E7%81", nullptr},
        {"\xFF", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(fnd::URL::removingPercentEncoding(c.text), opt(c.decoded)) << c.text;
}

TEST(URLTest, PlainHostIsGivenOnlyForThePlainForms) {
    struct Case {
        const char* url;
        const char* host;  // null: none (the caller asks the library)
    } cases[] = {
        {"http://127.0.0.1:8080/ok", "127.0.0.1"}, {"https://HoSt.Example/x?y#z", "HoSt.Example"},
        {"http://host.", "host."},                 {"http://h?q=1", "h"},
        {"http://h#f", "h"},                       {"HTTP://host/", nullptr},
        {"http://u@h/", nullptr},                  {"http://[::1]/", nullptr},
        {"http://0x7f.1/", nullptr},               {"ftp://h/", nullptr},
        {"http:///x", nullptr},                    {"", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(fnd::plainURLHost(c.url), opt(c.host)) << c.url;
}

}  // namespace
