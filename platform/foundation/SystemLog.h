// The system log: one line of plain text per call.
//
// Lines go to journald under the program's name; without a journal, or when
// LMT_LOG_TO_STDERR is set, they go to standard error. Tests install a capture to see exactly what
// was written. Any thread may call these.
#pragma once

#include <functional>
#include <string_view>

namespace lmt {

enum class LogLevel { standard, error };

class SystemLog {
public:
    // Writes one line at the standard level.
    static void write(std::string_view line);
    // Writes one line at error level (the default log's error messages).
    static void writeError(std::string_view line);

    // While a capture is installed every line goes to it and nowhere else.
    using Capture = std::function<void(LogLevel, std::string_view)>;
    static void setCapture(Capture capture);
    static void clearCapture();
};

// Writes the message to the log and to standard error, then ends the process
// with a non-zero status. Used for defects of the program's own resources.
[[noreturn]] void fatalError(std::string_view message);

} // namespace lmt
