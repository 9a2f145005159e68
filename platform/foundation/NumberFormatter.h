#pragma once
// The number formatter with default settings (no style, the POSIX locale, not lenient):
// numberFromString reads a whole text that is a decimal number (optional sign, digits, an
// optional fraction) and nothing else; any other text gives none. Plain value, any thread.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace fnd {

class NumberFormatter {
public:
    std::optional<double> numberFromString(const std::string& text) const {
        size_t i = 0, n = text.size();
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t digits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
        if (i < n && text[i] == '.') {
            ++i;
            while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
        }
        if (digits == 0 || i != n) return std::nullopt;
        double v = std::strtod(text.c_str(), nullptr);
        return v;
    }
    // A number's integer value: cut toward zero, held to the 64-bit range.
    static int64_t integerValue(double v) {
        if (std::isnan(v)) return 0;
        if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
        if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(v);
    }
};

}  // namespace fnd
