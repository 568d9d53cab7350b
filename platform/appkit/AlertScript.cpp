/*
 * Answers alerts from a script file named in the environment instead of showing them, and logs
 * each scripted answer to a transcript. answer() reads LMT_ALERT_SCRIPT. takeFirstLine() locks
 * that file exclusively, reads all of it and writes it back without its first line while still
 * holding the lock, so each alert removes one line. The line's leading number becomes the
 * response, and the first button answers when there is no line or no number. appendToTranscript()
 * then writes one tab-separated record, and File closes each descriptor, which releases the lock
 * too.
 */
#include "platform/appkit/AlertScript.h"

#include "platform/appkit/Alert.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace lmt {
namespace {

// Closes the descriptor (and with it the lock) on every way out.
class File {
public:
    File(const char* path, int flags) : fd_(open(path, flags | O_CLOEXEC, 0644)) {}
    ~File() {
        if (fd_ >= 0)
            close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count;
    // Reads at the offset of the text gathered so far, so the descriptor's position plays no part;
    // a read error ends the loop like end of file, keeping what was read.
    while ((count = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<size_t>(count));
    return text;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t count = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried; any other failure, or a write of zero bytes,
        // returns false.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

// The first line of the script, taken away; none when the file is empty or
// cannot be used.
std::optional<std::string> takeFirstLine(const char* path) {
    File script(path, O_RDWR);
    if (script.fd() < 0 || flock(script.fd(), LOCK_EX) != 0)
        return std::nullopt;
    std::string text = readAll(script.fd());
    if (text.empty())
        return std::nullopt;
    // Example: "1001\n1000\n" gives the line "1001" and the rest "1000\n"; text without a newline
    // is all line, with an empty rest.
    size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    // Cut to zero length and rewind before writing, so the rest starts at offset 0; if any step
    // fails, no line is returned and the alert falls back to its first button.
    if (ftruncate(script.fd(), 0) != 0 || lseek(script.fd(), 0, SEEK_SET) != 0 ||
        !writeAll(script.fd(), rest))
        return std::nullopt;
    return line;
}

std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\t')
            result += "\\t";
        else if (c == '\n')
            result += "\\n";
        else
            result += c;
    }
    return result;
}

void appendToTranscript(const char* path, const Alert& alert, int response) {
    std::string buttons;
    for (const auto& title : alert.buttonTitles())
        buttons += (buttons.empty() ? "" : "|") + escaped(title);
    std::string line = escaped(QCoreApplication::applicationName().toStdString()) + "\t" +
                       escaped(alert.messageText()) + "\t" + escaped(alert.informativeText()) +
                       "\t" + buttons + "\t" + std::to_string(response) + "\n";
    // One write in append mode: lines of several processes never interleave.
    File transcript(path, O_WRONLY | O_CREAT | O_APPEND);
    if (transcript.fd() >= 0)
        writeAll(transcript.fd(), line);
}

} // namespace

std::optional<int> AlertScript::answer(const Alert& alert) {
    const char* script = std::getenv("LMT_ALERT_SCRIPT");
    if (script == nullptr || *script == '\0')
        return std::nullopt;
    // Also the answer when the script is empty or cannot be used.
    int response = Alert::firstButtonReturn;
    if (auto line = takeFirstLine(script)) {
        char* end = nullptr;
        // strtol takes a leading base-10 number, so "1001 second" answers 1001; a line with no
        // digits leaves end at the start and keeps 1000.
        long value = std::strtol(line->c_str(), &end, 10);
        if (end != line->c_str())
            response = static_cast<int>(value);
    }
    const char* transcript = std::getenv("LMT_ALERT_TRANSCRIPT");
    if (transcript != nullptr && *transcript != '\0')
        appendToTranscript(transcript, alert, response);
    return response;
}

} // namespace lmt
