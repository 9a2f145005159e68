#include "services/WebGameRequest.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "foundation/Value.h"

namespace {
constexpr int32_t kDefaultEnterGameTime = 15;
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

int32_t saturate(int64_t v) { return static_cast<int32_t>(v < kMin ? kMin : v > kMax ? kMax : v); }

int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= static_cast<double>(kMin)) return static_cast<int32_t>(kMin);
    if (v >= static_cast<double>(kMax)) return static_cast<int32_t>(kMax);
    return static_cast<int32_t>(v);
}

// The leading decimal number of a text (optional sign, leading blanks skipped); 0 when the
// text does not start with one.
int32_t leadingInteger(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > kMax + 1) v = kMax + 1;  // enough to saturate either way
    }
    return saturate(negative ? -v : v);
}

// An integer key: a JSON number (a fraction cut off) or a text's leading number.
std::optional<int32_t> integerKey(const fnd::Value& v) {
    switch (v.kind()) {
        case fnd::Value::Kind::Integer: return saturate(v.integerOr());
        case fnd::Value::Kind::Real: return saturate(v.numberOr());
        case fnd::Value::Kind::String: return leadingInteger(*v.string());
        default: return std::nullopt;
    }
}

std::optional<std::string> textKey(const fnd::Value& v) {
    if (const std::string* s = v.string()) return *s;
    return std::nullopt;
}

// A JSON boolean or number (non-zero is YES); the text "true" or "1" is YES, other text NO.
std::optional<bool> booleanKey(const fnd::Value& v) {
    switch (v.kind()) {
        case fnd::Value::Kind::Bool: return v.boolOr();
        case fnd::Value::Kind::Integer: return v.integerOr() != 0;
        case fnd::Value::Kind::Real: return v.numberOr() != 0.0;
        case fnd::Value::Kind::String: return *v.string() == "true" || *v.string() == "1";
        default: return std::nullopt;
    }
}
}  // namespace

std::optional<WebGameRequest> WebGameRequest::parse(const std::string& text) {
    auto json = fnd::parseJSON(text);
    if (!json || !json->isDictionary()) return std::nullopt;
    const fnd::Value& j = *json;
    WebGameRequest r;
    r.url = textKey(j["url"]);
    r.gameScreenType = integerKey(j["gameScreenType"]).value_or(0);
    r.showTipTime = integerKey(j["showTipTime"]).value_or(0);
    r.tip = textKey(j["tip"]);
    r.webUrl = textKey(j["webUrl"]);
    r.hallReturnType = textKey(j["hallReturnType"]);
    r.isGameSecondaryPop = booleanKey(j["isGameSecondaryPop"]).value_or(false);
    r.enterGameTime = integerKey(j["enterGameTime"]).value_or(kDefaultEnterGameTime);
    r.isHtmlWay = integerKey(j["isHtmlWay"]).value_or(0);
    return r;
}
