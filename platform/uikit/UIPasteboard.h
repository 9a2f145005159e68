#pragma once
// The general pasteboard's text. Main thread only (the platform's own rule for the app).

#include <optional>
#include <string>

namespace ui {

class UIPasteboard {
public:
    static UIPasteboard& generalPasteboard();
    std::optional<std::string> string() const { return string_; }
    void setString(std::optional<std::string> text) {
        string_ = std::move(text);
        ++writes;
    }
    // ---- test controls: every write, counted; an empty pasteboard ----
    int writes = 0;
    void resetForTesting() {
        string_.reset();
        writes = 0;
    }

private:
    std::optional<std::string> string_;
};

}  // namespace ui
