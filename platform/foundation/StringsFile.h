// Parser for the ".strings" text format: lines of "key" = "value"; with
// C-style comments and backslash escapes (\n, \t, \", \\, \UXXXX).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lmt {

class StringsFile {
public:
    // None when the text is not well formed.
    static std::optional<std::map<std::string, std::string>> parse(std::string_view text);
};

} // namespace lmt
