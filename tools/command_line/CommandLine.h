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

// What a command says about itself when its arguments are wrong or --help is given.
struct CommandHelp {
    std::string program; // prefix of error lines: "vidpont"
    std::string usage;   // printed for --help
    std::string seeHelp; // appended to usage errors: " (see vidpont ping --help)"
};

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

    // Exit status of a command given wrong options or arguments.
    static constexpr int usageErrorStatus = 64;

    // Reads a command's arguments the way every stand-in command does: "--help"
    // is always known and prints the usage (exit status 0); an unknown option, a
    // value left out or, for a command that takes none, a positional argument
    // prints one line on standard error (usageErrorStatus). In those cases the
    // answer is none and exitStatus says how the command ends.
    static std::optional<CommandLine> parseCommand(const std::vector<std::string>& arguments,
                                                   std::vector<KnownOption> known,
                                                   const CommandHelp& help, bool takesPositional,
                                                   int& exitStatus);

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
