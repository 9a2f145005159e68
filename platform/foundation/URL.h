#pragma once
// URLs made from text, as the platform's URL class makes them: a text that is not a URL
// (empty, or holding a character a URL cannot hold, or a broken percent escape) makes none.
// Plain values, any thread.

#include <optional>
#include <string>

namespace fnd {

class URL {
public:
    static std::optional<URL> URLWithString(const std::string& text);
    const std::string& absoluteString() const { return text_; }
    std::string scheme() const;  // the part before the first ":" when it is a scheme, else ""
    bool operator==(const URL&) const = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace fnd
