#pragma once
// MIME types as the web reads them: a type, a subtype and named parameters, parsed from a
// byte string (each byte one character: a header value, or the head of a data: URL) and
// written back in the one canonical form. Parsing is lenient where browsers are (blanks
// around the whole, an empty or broken parameter is skipped, the first of two same-named
// parameters wins) and refuses what is no MIME type at all (no "/", a type or subtype that
// is not a token). Plain values, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cc::network {

class MimeType {
public:
    // None when the text is not a MIME type.
    static std::optional<MimeType> parse(std::string_view text);
    // The MIME type a Content-Type header value gives (several types may stand in one
    // combined value, separated by commas): the last valid one that is not "*/*", keeping a
    // charset named earlier for the same essence. None when no part is valid.
    static std::optional<MimeType> extract(std::string_view headerValue);

    MimeType(std::string type, std::string subtype) : type_(std::move(type)), subtype_(std::move(subtype)) {}

    const std::string& type() const { return type_; }
    const std::string& subtype() const { return subtype_; }
    // "type/subtype", lower case.
    std::string essence() const { return type_ + "/" + subtype_; }
    // Parameter names are lower case and unique, in the order they came.
    const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }
    const std::string* parameter(std::string_view name) const;
    // Replaces the value of a parameter already there, or adds it at the end.
    void setParameter(const std::string& name, const std::string& value);
    // "type/subtype;name=value..." with a value quoted (and '"' and '\' escaped) unless it is
    // a non-empty token.
    std::string serialize() const;

private:
    std::string type_, subtype_;
    std::vector<std::pair<std::string, std::string>> parameters_;
};

// The characters of an HTTP token (a header name, a MIME type or subtype, a method).
bool isHttpTokenChar(unsigned char c);

}  // namespace cc::network
