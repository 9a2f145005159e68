/*
 * Splits the text at newlines, then cuts the result to the line limit.
 */
#include "uikit/UILabel.h"

namespace ui {

std::vector<std::string> UILabel::shownLines() const {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    // With a limit of 2, "a\nb\nc" gives "a" and "b…"; a limit of 0 or less cuts nothing.
    if (numberOfLines > 0 && lines.size() > static_cast<size_t>(numberOfLines)) {
        lines.resize(static_cast<size_t>(numberOfLines));
        lines.back() += "\u2026";
    }
    return lines;
}

}  // namespace ui
