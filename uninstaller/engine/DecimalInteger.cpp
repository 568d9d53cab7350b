/*
 * Checks the text by hand, then converts it with std::from_chars, which also rejects values beyond
 * the int64_t range.
 */
#include "uninstaller/engine/DecimalInteger.h"

#include <charconv>

namespace lmt {

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // Empty text or a lone sign has no digits and fails.
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes a "-" but not a "+": hand it the text without the plus.
    std::string_view parsed = text.front() == '+' ? digits : text;
    int64_t value = 0;
    auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // E.g. "9223372036854775808" passes the digit check, but from_chars reports it out of range.
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

} // namespace lmt
