/*
 * Compares the quick reading of plain URLs with the answers libcurl gives for the same text. Fixed
 * tables state which URLs get a form and which are left to the library; URLs put together at
 * random then go through both readings. Giving no answer is allowed in the random runs, so they
 * count the answers that were given and fail when too few come. The last test starts a separate
 * program to see whether reading a host loads libcurl.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <optional>
#include <random>
#include <string>

#include "foundation/URL.h"
#include "net/URLRequest.h"
#include "support/Process.h"

namespace {

// The library's own answer, as the scripts' URL check asks it.
std::optional<std::string> libraryForm(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    // The flag lets libcurl parse schemes it cannot transfer, so such a URL still yields a form. A
    // URL it cannot parse at all leaves the result empty.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
            out = std::string(full);
            // The text was allocated by libcurl and has to go back through curl_free, after the
            // copy above is made.
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

TEST(PlainURLTest, PlainURLsGetTheLibrarysFormWithoutItAndTheRestAreLeftToIt) {
    struct Case {
        const char* url;
        const char* form;  // null: left to the library
    } cases[] = {
        {"http://127.0.0.1:8080/ok", "http://127.0.0.1:8080/ok"},
        {"https://hall.example/api/v1/list?page=2&size=20", "https://hall.example/api/v1/list?page=2&size=20"},
        {"http://hall.example", "http://hall.example/"},
        {"http://hall.example?q=1", "http://hall.example/?q=1"},
        {"http://hall.example/a#frag", "http://hall.example/a"},
        {"http://hall.example#frag", "http://hall.example/"},
        {"http://HoSt.Example:443/X", "http://HoSt.Example:443/X"},
        {"http://host.:81/", "http://host.:81/"},
        {"http://a_b-c.example/%E7%81%AF?x=%20&y=../z", "http://a_b-c.example/%E7%81%AF?x=%20&y=../z"},
        {"http://host/a//b/", "http://host/a//b/"},
        {"http://host/file.js?v=1.2.3", "http://host/file.js?v=1.2.3"},
        {"http://255.255.255.255/", "http://255.255.255.255/"},
        {"http://0.0.0.0/", "http://0.0.0.0/"},
        {"http://abc.def/", "http://abc.def/"},
        {"http://1.2.3.com/", "http://1.2.3.com/"},
        {"http://-1.2.3.4/", nullptr},
        // Left to the library.
        {"HTTP://host/", nullptr},
        {"ftp://host/x", nullptr},
        {"data:text/plain,Hello", nullptr},
        {"http://user:pw@host/", nullptr},
        {"http://[::1]:80/", nullptr},
        {"http://1.2.3/", nullptr},
        {"http://0x7f.1/", nullptr},
        {"http://127.0.0.01/", nullptr},
        {"http://256.1.1.1/", nullptr},
        {"http://123/", nullptr},
        {"http://abc/", "http://abc/"},
        {"http://%41/", nullptr},
        {"http://host/./a", nullptr},
        {"http://host/a/..", nullptr},
        {"http://host:/x", nullptr},
        {"http://host:0/", nullptr},
        {"http://host:65536/", nullptr},
        {"http://host:080/", nullptr},
        {"http://host/?", nullptr},
        {"http://host/%zz", nullptr},
        {"http://host/a|b", nullptr},
        {"http://host\\x", nullptr},
        {"http:///x", nullptr},
        {"http://a..b/", nullptr},
        {"http://1.2.3.4./", nullptr},
        {"/relative", nullptr},
    };
    for (const auto& c : cases) {
        auto form = fnd::plainURLForm(c.url);
        if (c.form) {
            // Ends the test when a form is missing, so the dereference below never meets an empty
            // optional.
            ASSERT_TRUE(form) << c.url;
            EXPECT_EQ(*form, c.form) << c.url;
            EXPECT_EQ(form, libraryForm(c.url)) << c.url;  // the library agrees
        } else {
            // The streamed text is evaluated only when the expectation fails, which is just when
            // there is a form to dereference.
            EXPECT_FALSE(form) << c.url << " -> " << *form;
        }
    }
}

// Random URLs made of the pieces above: whenever a form is given, it is the library's.
TEST(PlainURLTest, EveryFormGivenIsTheLibrarysForRandomURLs) {
    const char* schemes[] = {"http://", "https://", "HTTP://", "ftp://", "http:/"};
    const char* hosts[] = {"host", "1.2.3.4", "1.2.3", "0x10", "a.b.", "a..b", "h_st", "x-y.z", "", "%41", "[::1]",
                           "u@h", "09", "-1", "1.a", "cafe", "0.0.0.0", "1.2.3.4.5", "12.34.56.789", "a-.b_"};
    const char* ports[] = {"", ":80", ":0", ":65535", ":65536", ":", ":08"};
    const char* paths[] = {"", "/", "/a", "/a/./b", "/a/../b", "//", "/%2e", "/%zz", "/a b", "/~x", "/@:", "/a|b", "/."};
    const char* queries[] = {"", "?", "?a=1", "?a=../b", "??", "?%20", "?a#b"};
    const char* fragments[] = {"", "#", "#x", "#x?y", "#%zz", "#a#b"};
    // The seed is fixed, so a failing URL comes up again when the same build is run again.
    std::mt19937 random(20261231);
    int given = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string url = std::string(schemes[random() % std::size(schemes)]) + hosts[random() % std::size(hosts)] +
                          ports[random() % std::size(ports)] + paths[random() % std::size(paths)] +
                          queries[random() % std::size(queries)] + fragments[random() % std::size(fragments)];
        auto form = fnd::plainURLForm(url);
        // No form means "ask the library", which is a correct answer for any URL. A reading that
        // never gave a form would therefore pass this loop; the count after it rules that out.
        if (!form) continue;
        ++given;
        ASSERT_EQ(form, libraryForm(url)) << url;
    }
    EXPECT_GT(given, 300);  // the plain forms come up often enough to be tested
}

// The host the library reads, as the session's host of a URL asks it (the library's own schemes only).
std::optional<std::string> libraryHost(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    // With no flags a scheme this libcurl does not support is an error, and the URL has no host
    // here.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
            out = std::string(host);
            curl_free(host);
        }
    }
    curl_url_cleanup(u);
    return out;
}

// Three readings have to agree whenever the plain one answers: the plain host, libcurl's own, and
// net::hostOfURL, which callers use.
TEST(PlainURLTest, PlainHostIsTheLibrarysForRandomURLs) {
    const char* schemes[] = {"http://", "https://", "HTTP://"};
    const char* hosts[] = {"host", "1.2.3.4", "1.2.3", "0x10", "a.b.", "HoSt", "h_st", "x-y.z", "", "%41", "[::1]",
                           "u@h", "u:p@h", "09", "-1", "cafe", "0.0.0.0"};
    const char* ports[] = {"", ":80", ":0", ":65535", ":"};
    const char* rests[] = {"", "/", "/a?b", "?q", "#f", "/a/../b", "/%zz"};
    std::mt19937 random(20261231);
    int given = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string url = std::string(schemes[random() % std::size(schemes)]) + hosts[random() % std::size(hosts)] +
                          ports[random() % std::size(ports)] + rests[random() % std::size(rests)];
        auto host = fnd::plainURLHost(url);
        if (!host) continue;
        ++given;
        ASSERT_EQ(host, libraryHost(url)) << url;
        ASSERT_EQ(host, net::hostOfURL(url)) << url;
    }
    EXPECT_GT(given, 300);
    // The other forms are the library's answer, as before.
    for (const char* url : {"HTTP://Host/", "http://0x7f.1/", "http://u:p@h.test/", "http://[::1]:80/"}) {
        std::string expected = libraryHost(url).value_or("");
        // libcurl keeps the brackets of an IPv6 host and hostOfURL drops them: "[::1]" has five
        // characters, and the three from index 1 are "::1".
        if (expected.size() > 2 && expected.front() == '[') expected = expected.substr(1, expected.size() - 2);
        EXPECT_EQ(net::hostOfURL(url), expected) << url;
        // A URL libcurl refused would give "" on this side, and an empty answer from hostOfURL
        // would then match it without proving anything.
        EXPECT_FALSE(expected.empty()) << url;
    }
}

// The engine asks for the host of every request before it starts, the web game's URLs are read
// at once: an ordinary URL is read without loading the network library.
TEST(PlainURLTest, AnOrdinaryURLsHostIsReadWithoutLoadingTheLibrary) {
    // This has to be another process: the tests above call libcurl themselves, so here it is
    // loaded in any case.
    auto plain = lhtest::runProcess({LH_URL_LOAD_PROBE, "https://hall.test:8443/a?b", "http://127.0.0.2/x#y",
                                     "https://g.test/p?connType=1&other=A;B/"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // The last line speaks for the whole run, so none of the three URLs may have loaded the
    // library.
    EXPECT_EQ(plain.out, "host hall.test\nhost 127.0.0.2\nhost g.test\nlibcurl not loaded\n");
    // The probe does see the library once another form makes the host read by it.
    auto other = lhtest::runProcess({LH_URL_LOAD_PROBE, "HTTP://Hall.test/"});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, "host Hall.test\nlibcurl loaded\n");
}

}  // namespace
