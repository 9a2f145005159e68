// The app's cookie store: which hosts a cookie belongs to, and replacement by name, domain
// and path.

#include <gtest/gtest.h>

#include "net/HTTPCookieStorage.h"

namespace {

net::HTTPCookie cookie(std::string name, std::string value, std::string domain, std::string path = "/") {
    net::HTTPCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    return c;
}

TEST(HTTPCookieTest, DomainMatchingFollowsTheCookieRules) {
    struct Case {
        std::string domain, host;
        bool matches;
    };
    // A domain with a leading dot covers the bare host and the names below it, and one without
    // covers just that host; letter case does not count. The dot must fall on a label border:
    // "evilgame.example" ends with "game.example" but not with ".game.example", so it does not
    // match.
    const Case cases[] = {
        {"game.example", "game.example", true},
        {"Game.Example", "game.EXAMPLE", true},
        {"game.example", "www.game.example", false},  // a host-only cookie
        {".game.example", "www.game.example", true},
        {".game.example", "game.example", true},
        {".game.example", "evilgame.example", false},
        {".example", "game.example.other", false},
        {"hall.example", "game.example", false},
        {"127.0.0.5", "127.0.0.5", true},
        {".0.0.5", "127.0.0.5", false},  // a domain cookie never reaches an IP address
        {"", "game.example", false},
        {".", "game.example", false},
        {"game.example", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cookie("n", "v", c.domain).domainMatches(c.host), c.matches) << c.domain << " / " << c.host;
}

TEST(HTTPCookieStorageTest, KeepsOrderAndReplacesByNameDomainAndPath) {
    auto& store = net::HTTPCookieStorage::sharedHTTPCookieStorage();
    // The store is one shared object, so cookies left by another test in this process would upset
    // the sizes and positions checked below.
    store.removeAllCookies();
    store.setCookie(cookie("a", "1", "h.example"));
    store.setCookie(cookie("b", "2", "h.example"));
    store.setCookie(cookie("a", "3", "H.example"));         // same cookie: replaced in place
    store.setCookie(cookie("a", "4", "h.example", "/sub"));  // another path: another cookie
    auto kept = store.cookies();
    ASSERT_EQ(kept.size(), 3u);
    // The third call overwrote the first entry instead of appending, so "3" still stands ahead of
    // "b".
    EXPECT_EQ(kept[0].value, "3");
    EXPECT_EQ(kept[1].name, "b");
    EXPECT_EQ(kept[2].path, "/sub");
    // The value plays no part in finding the cookie: this one has an empty value and still removes
    // the one holding "2".
    store.deleteCookie(cookie("b", "", "h.example"));
    EXPECT_EQ(store.cookies().size(), 2u);
    store.removeAllCookies();
    EXPECT_TRUE(store.cookies().empty());
}

}  // namespace
