/*
 * Splits arguments into (name, value) options, in the order given, and positional arguments,
 * rejecting unknown options and options missing their value. value() returns an option's last
 * occurrence, and integer() and number() build on it: an absent option gives the fallback, a
 * present one must parse fully and fall within min and max. parseCommand adds --help to the known
 * options, prints usage errors with the program's name, and sets the exit status the caller
 * returns when it gives back no line.
 */
#include "tools/command_line/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lmt::tools {

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments,
                                              const std::vector<KnownOption>& known,
                                              std::string& error) {
    CommandLine line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "--" ends options: everything after it is positional, even words starting with '-'.
        if (argument == "--") {
            line.positional_.insert(line.positional_.end(), arguments.begin() + long(i) + 1,
                                    arguments.end());
            break;
        }
        // A lone "-" and any word not starting with '-' are positional.
        if (argument.size() < 2 || argument[0] != '-') {
            line.positional_.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--camera=a=b" gives the value "a=b", and "--camera=" an
        // empty value.
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        auto option = std::find_if(known.begin(), known.end(),
                                   [&](const KnownOption& s) { return s.name == name; });
        // Names must match exactly; there is no prefix matching, and an unknown one fails the
        // whole parse.
        if (option == known.end()) {
            error = "unknown option " + name;
            return std::nullopt;
        }
        if (!option->takesValue) {
            if (inlineValue) {
                error = name + " takes no value";
                return std::nullopt;
            }
            line.options_.emplace_back(name, "");
        } else if (inlineValue) {
            line.options_.emplace_back(name, *inlineValue);
        } else if (i + 1 < arguments.size()) {
            line.options_.emplace_back(name, arguments[++i]);
        } else {
            error = name + " needs a value";
            return std::nullopt;
        }
    }
    return line;
}

bool CommandLine::has(const std::string& option) const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](const auto& entry) { return entry.first == option; });
}

std::optional<std::string> CommandLine::value(const std::string& option) const {
    // Searching from the end makes the last occurrence win: "--frames 3 --frames 5" gives 5.
    for (auto entry = options_.rbegin(); entry != options_.rend(); ++entry) {
        if (entry->first == option)
            return entry->second;
    }
    return std::nullopt;
}

std::optional<long long> CommandLine::integer(const std::string& option, long long fallback,
                                              long long min, long long max,
                                              std::string& error) const {
    auto text = value(option);
    // The fallback is returned without the range check: --frames falls back to 0 though its
    // minimum is 1.
    if (!text)
        return fallback;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text->c_str(), &end, 10);
    // Rejects empty text, trailing characters such as "12x", overflow and out-of-range values;
    // strtoll itself accepts leading spaces and a sign.
    if (text->empty() || *end != '\0' || errno == ERANGE || parsed < min || parsed > max) {
        error = option + " needs a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not \"" + *text + "\"";
        return std::nullopt;
    }
    return parsed;
}

std::optional<double> CommandLine::number(const std::string& option, double fallback, double min,
                                          double max, std::string& error) const {
    auto text = value(option);
    if (!text)
        return fallback;
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(text->c_str(), &end);
    // isfinite rejects the infinities and NaN, which strtod accepts as text.
    if (text->empty() || *end != '\0' || errno == ERANGE || !std::isfinite(parsed) ||
        parsed < min || parsed > max) {
        // Trims the six decimals of to_string: 0.1 becomes "0.100000" and then "0.1", 3600 becomes
        // "3600".
        auto format = [](double v) {
            std::string s = std::to_string(v);
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.')
                s.pop_back();
            return s;
        };
        error = option + " needs a number from " + format(min) + " to " + format(max) + ", not \"" +
                *text + "\"";
        return std::nullopt;
    }
    return parsed;
}

std::optional<CommandLine> CommandLine::parseCommand(const std::vector<std::string>& arguments,
                                                     std::vector<KnownOption> known,
                                                     const CommandHelp& help, bool takesPositional,
                                                     int& exitStatus) {
    // Every command accepts --help, without a value.
    known.push_back({"--help"});
    auto usageError = [&](const std::string& message) {
        fprintf(stderr, "%s: %s%s\n", help.program.c_str(), message.c_str(), help.seeHelp.c_str());
        exitStatus = usageErrorStatus;
        return std::nullopt;
    };
    std::string error;
    auto line = parse(arguments, known, error);
    if (!line)
        return usageError(error);
    // --help wins over every later check: the usage goes to stdout and the status is 0, but no
    // line is returned, so the caller exits.
    if (line->has("--help")) {
        fputs(help.usage.c_str(), stdout);
        exitStatus = 0;
        return std::nullopt;
    }
    // Only the first unexpected positional argument is named.
    if (!takesPositional && !line->positional().empty())
        return usageError("unexpected argument \"" + line->positional().front() + "\"");
    return line;
}

} // namespace lmt::tools
