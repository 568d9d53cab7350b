// Whole-text parsing of base-10 signed 64-bit integers, as the uninstaller reads
// build numbers: an optional "+" or "-", then one or more digits, nothing else,
// no overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lmt {

std::optional<int64_t> parseDecimalInteger(std::string_view text);

} // namespace lmt
