/*
 * Starts a private media session by running the pipewire-session script with "start", capturing
 * its standard error in a temporary file and its standard output through a pipe. The constructor
 * parses each "export NAME='value'" line with parseExport into a map, then takes the session
 * folder and bus address from it and sets only the four session variables, recording earlier
 * values in previous_. restartPipeWire and the destructor pass the folder back to the script. The
 * destructor restores the recorded variables before stopping the session.
 */
#include "tests/support/PrivateMediaSession.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>

namespace lmt::test {
namespace {

const std::string script = std::string(LMT_SOURCE_DIR) + "/scripts/pipewire-session";

// The variables programs need; the script also prints process ids that only
// its own stop uses.
bool isSessionVariable(std::string_view name) {
    return name == "XDG_RUNTIME_DIR" || name == "PIPEWIRE_RUNTIME_DIR" ||
           name == "PIPEWIRE_REMOTE" || name == "DBUS_SESSION_BUS_ADDRESS";
}

// One "export NAME='value'" line of the script.
bool parseExport(std::string line, std::string& name, std::string& value) {
    // Trace: "export A='b'\n" loses its newline, '=' is at 8 and the length 12 passes the check,
    // so name is "A" and value is "b"; the value is taken verbatim between the outer quotes.
    constexpr std::string_view prefix = "export ";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.starts_with(prefix))
        return false;
    size_t equals = line.find('=');
    if (equals == std::string::npos || line.size() < equals + 3 || line[equals + 1] != '\'' ||
        line.back() != '\'')
        return false;
    name = line.substr(prefix.size(), equals - prefix.size());
    value = line.substr(equals + 2, line.size() - equals - 3);
    return true;
}

void stopSession(const std::string& folder) {
    std::string command = script + " stop '" + folder + "' >/dev/null";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "%s failed\n", command.c_str());
}

} // namespace

PrivateMediaSession::PrivateMediaSession() {
    // mkstemp only creates the file: its descriptor is closed because the shell redirection below
    // writes it by name.
    char errors[] = "/tmp/lmt-media-session-errors-XXXXXX";
    int errorsFd = mkstemp(errors);
    if (errorsFd >= 0)
        close(errorsFd);
    // The script gets this process's id as the session's owner.
    std::string command = script + " start --owner " + std::to_string(getpid()) + " 2>" + errors;
    FILE* output = popen(command.c_str(), "r");
    if (!output) {
        error_ = "cannot run " + script;
        return;
    }
    std::map<std::string, std::string> printed;
    char line[4096];
    while (fgets(line, sizeof(line), output)) {
        std::string name, value;
        if (parseExport(line, name, value))
            printed[name] = value;
    }
    int status = pclose(output);
    std::ifstream errorText(errors);
    std::string scriptErrors((std::istreambuf_iterator<char>(errorText)),
                             std::istreambuf_iterator<char>());
    unlink(errors);
    // Success needs both a zero exit status and a printed session folder; a folder printed by a
    // failed start is still stopped so it does not linger.
    if (status != 0 || !printed.count("LMT_MEDIA_SESSION_DIR")) {
        error_ = script + " start failed: " + scriptErrors;
        if (printed.count("LMT_MEDIA_SESSION_DIR"))
            stopSession(printed["LMT_MEDIA_SESSION_DIR"]);
        return;
    }
    folder_ = printed["LMT_MEDIA_SESSION_DIR"];
    busAddress_ = printed["DBUS_SESSION_BUS_ADDRESS"];
    // The map holds each name once, so previous_ records one earlier value per variable, with
    // nullopt meaning it was unset and is to be unset again.
    for (const auto& [name, value] : printed) {
        if (!isSessionVariable(name))
            continue;
        environment_[name] = value;
        const char* old = getenv(name.c_str());
        previous_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
}

bool PrivateMediaSession::restartPipeWire() {
    std::string command = script + " restart '" + folder_ + "' >/dev/null";
    // An empty folder means the session never started; the short-circuit then skips running the
    // command.
    return !folder_.empty() && system(command.c_str()) == 0;
}

PrivateMediaSession::~PrivateMediaSession() {
    for (const auto& [name, value] : previous_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    if (!folder_.empty())
        stopSession(folder_);
}

} // namespace lmt::test
