/*
 * Routes log lines to a test capture when one is set, otherwise to the systemd journal, falling
 * back to standard error with the program's name as prefix. The program name and the journal
 * choice are worked out once, on the first line that is not captured.
 */
#include "platform/foundation/SystemLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace lmt {
namespace {

std::mutex captureMutex;
SystemLog::Capture capture;

std::string programName() {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // Without a readable link the name falls back to "lumetra".
    if (length <= 0)
        return "lumetra";
    std::string full(path, static_cast<size_t>(length));
    return full.substr(full.find_last_of('/') + 1);
}

// LMT_LOG_TO_STDERR (any value but empty) keeps lines on standard error even
// where there is a journal, for whoever reads the program's output.
bool journalAvailable() {
    if (const char* toStandardError = getenv("LMT_LOG_TO_STDERR");
        toStandardError && *toStandardError)
        return false;
    struct stat info;
    return stat("/run/systemd/journal/socket", &info) == 0;
}

void emit(LogLevel level, std::string_view line) {
    {
        std::lock_guard lock(captureMutex);
        // The capture runs with captureMutex held, so it must not log or set or clear the capture
        // itself.
        if (capture) {
            capture(level, line);
            return;
        }
    }
    static const std::string identifier = programName();
    static const bool useJournal = journalAvailable();
    int priority = level == LogLevel::error ? LOG_ERR : LOG_NOTICE;
    if (useJournal) {
        std::string message(line);
        // sd_journal_send answers 0 on success; on failure the line goes to standard error
        // instead.
        if (sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", priority,
                            "SYSLOG_IDENTIFIER=%s", identifier.c_str(), nullptr) == 0)
            return;
    }
    std::string text = identifier + ": " + std::string(line) + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

void SystemLog::write(std::string_view line) {
    emit(LogLevel::standard, line);
}

void SystemLog::writeError(std::string_view line) {
    emit(LogLevel::error, line);
}

void SystemLog::setCapture(Capture newCapture) {
    std::lock_guard lock(captureMutex);
    capture = std::move(newCapture);
}

void SystemLog::clearCapture() {
    std::lock_guard lock(captureMutex);
    capture = nullptr;
}

void fatalError(std::string_view message) {
    // The message goes both to the log and, prefixed, to standard error, flushed before _Exit,
    // which skips atexit handlers and stream flushing.
    SystemLog::writeError(message);
    std::string text = "Fatal error: " + std::string(message) + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace lmt
