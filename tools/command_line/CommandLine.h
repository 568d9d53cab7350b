// The options of the stand-in tools' commands: "--name value", "--name=value"
// and "--flag" options in any order, the rest kept as positional arguments
// ("--" ends the options). Errors are one line, ready to print after the
// program's name.
//
// A plain value made and read by one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lmt::tools {

struct KnownOption {
    std::string name; // with its leading dashes: "--frames"
    bool takesValue = false;
};

class CommandLine {
public:
    // None, with error set, for an unknown option or a value left out.
    static std::optional<CommandLine> parse(const std::vector<std::string>& arguments,
                                            const std::vector<KnownOption>& known,
                                            std::string& error);

    bool has(const std::string& option) const;
    // The option's value (the last one given).
    std::optional<std::string> value(const std::string& option) const;
    const std::vector<std::string>& positional() const { return positional_; }

    // A whole number in [min, max], the fallback when the option is absent;
    // none, with error set, when the value is not such a number.
    std::optional<long long> integer(const std::string& option, long long fallback, long long min,
                                     long long max, std::string& error) const;
    // A decimal number in [min, max], likewise.
    std::optional<double> number(const std::string& option, double fallback, double min, double max,
                                 std::string& error) const;

private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> positional_;
};

} // namespace lmt::tools
