/*
 * Installs and removes one systemd user unit per identifier by running systemctl --user as a child
 * process. forCurrentUser only yields a supervisor when the user manager's private socket exists
 * and HOME agrees with the password database. start fills the unit template, writes the unit file,
 * reloads the manager, enables and starts the unit, and reads back its MainPID. If reload or
 * enable fails, it undoes the unit. stop disables the unit, deletes its files and reloads again.
 * Every call goes through the private systemctl helper, which collects standard output through a
 * pipe and turns a non-zero exit into an error.
 */
#include "platform/sysext/UserUnitSupervisor.h"

#include "platform/foundation/Task.h"
#include "platform/sysext/ExtensionUnitTemplate.h"
#include "platform/sysext/SystemExtensionError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmt {
namespace fs = std::filesystem;
namespace {

// The next search starts just after the inserted value, so a value that itself holds the
// placeholder is not expanded again. For example, "@A@@A@" with value "x" becomes "x@A@"; the
// search resumes at 1 and yields "xx".
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// systemd expands %-specifiers in most settings.
std::string escapeSpecifiers(const std::string& text) {
    // Each '%' is doubled, which systemd reads back as one literal percent: "50% load" becomes
    // "50%% load".
    std::string escaped;
    for (char c : text) {
        if (c == '%')
            escaped += '%';
        escaped += c;
    }
    return escaped;
}

// The program of a command line, quoted so that spaces stay in it (its path
// is not searched for $-variables; see canRun for what it may not hold).
std::string quotedProgram(const std::string& path) {
    // For example, "/opt/my app/run" becomes "\"/opt/my app/run\"". This is safe only because
    // canRun has already rejected paths holding a quote or a backslash.
    return "\"" + escapeSpecifiers(path) + "\"";
}

// Every failure in this file is reported with the single unknown code and a readable description.
Error unknownError(std::string description) {
    return makeSystemExtensionError(SystemExtensionError::unknown, std::move(description));
}

} // namespace

std::optional<UserUnitSupervisor> UserUnitSupervisor::forCurrentUser() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty runtime folder means no user manager can be reached.
    if (runtime == nullptr || *runtime == '\0')
        return std::nullopt;
    struct stat info;
    fs::path socket = fs::path(runtime) / "systemd" / "private";
    // stat follows symlinks. A missing path, or one that is not a socket, such as a leftover
    // regular file, means there is no supervisor.
    if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    // The manager reads units below the user's own home; a program run with
    // another HOME (a sandbox) would write its unit where no manager looks.
    const char* home = std::getenv("HOME");
    // An unset HOME passes the check. A set HOME needs a password entry whose home folder matches
    // after lexical normalisation, so "/home//a" still equals "/home/a".
    const passwd* user = getpwuid(getuid());
    if (home != nullptr &&
        (user == nullptr || user->pw_dir == nullptr ||
         fs::path(home).lexically_normal() != fs::path(user->pw_dir).lexically_normal()))
        return std::nullopt;
    // The unit folder is resolved from the environment at this moment and stays fixed for the
    // supervisor's lifetime.
    return UserUnitSupervisor(userUnitFolder(), systemctlPath);
}

UserUnitSupervisor::UserUnitSupervisor(fs::path unitFolder, fs::path systemctl)
    : unitFolder_(std::move(unitFolder)), systemctl_(std::move(systemctl)) {}

fs::path UserUnitSupervisor::userUnitFolder() {
    // Only an absolute XDG_CONFIG_HOME is used; an empty or relative value falls back to HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return fs::path(config) / "systemd" / "user";
    const char* home = std::getenv("HOME");
    // With HOME unset, this yields "/.config/systemd/user".
    return fs::path(home != nullptr ? home : "/") / ".config" / "systemd" / "user";
}

std::string UserUnitSupervisor::unitName(const std::string& identifier) {
    // The identifier is used unchanged: "x" gives "x.service".
    return identifier + ".service";
}

bool UserUnitSupervisor::canRun(const fs::path& executable) {
    // The check works on bytes: C0 controls and DEL are refused. Spaces and bytes of 0x80 and
    // above (UTF-8) pass, since quotedProgram keeps spaces inside quotes.
    for (unsigned char c : executable.string()) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\')
            return false;
    }
    return true;
}

std::string UserUnitSupervisor::unitText(const std::string& description,
                                         const fs::path& executable) {
    // A placeholder missing from the template leaves the text untouched. Description and
    // executable are escaped for specifiers, while the ExecStart value is also quoted.
    std::string text = extensionUnitTemplate;
    replaceAll(text, "@UNIT_DESCRIPTION@", escapeSpecifiers(description));
    replaceAll(text, "@UNIT_EXECUTABLE@", escapeSpecifiers(executable.string()));
    replaceAll(text, "@UNIT_EXEC_START@", quotedProgram(executable.string()));
    return text;
}

std::optional<Error> UserUnitSupervisor::start(const std::string& identifier,
                                               const std::string& description,
                                               const fs::path& executable,
                                               pid_t& mainProcess) const {
    // It is reset first, so every failure path, and a success without a reported PID, leaves 0.
    mainProcess = 0;
    std::error_code folderError;
    // A failure here is ignored on purpose: it shows up below as a failed write.
    fs::create_directories(unitFolder_, folderError);
    fs::path unit = unitFolder_ / unitName(identifier);
    {
        // trunc overwrites an earlier unit with the same identifier. The block closes the file
        // before systemctl reads it.
        std::ofstream file(unit, std::ios::trunc);
        file << unitText(description, executable);
        // flush returning a failed stream catches open and write errors alike.
        if (!file.flush())
            return unknownError("Cannot write the user unit " + unit.string() + ".");
    }
    // daemon-reload must come first so the manager sees the new text before enable --now. The loop
    // stops at the first failure.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"daemon-reload"},
          std::vector<std::string>{"enable", "--now", unitName(identifier)}}) {
        // Rollback is best effort: the disable result is ignored, and the first failure is what is
        // returned.
        if (auto error = systemctl(arguments)) {
            systemctl({"disable", "--now", unitName(identifier)});
            removeUnitFiles(unitFolder_, identifier);
            return error;
        }
    }
    std::string pid;
    // Reading the PID is best effort. If show fails, mainProcess stays 0. atoi reads "1234\n" as
    // 1234 and returns 0 for non-numeric text, so the start still counts as a success.
    if (!systemctl({"show", "--property=MainPID", "--value", unitName(identifier)}, &pid))
        mainProcess = static_cast<pid_t>(std::atoi(pid.c_str()));
    return std::nullopt;
}

std::optional<Error> UserUnitSupervisor::stop(const std::string& identifier) const {
    // Files are removed and the manager reloaded even when disable fails. Only the disable error
    // is returned, and the reload result is dropped.
    auto error = systemctl({"disable", "--now", unitName(identifier)});
    removeUnitFiles(unitFolder_, identifier);
    systemctl({"daemon-reload"});
    return error;
}

void UserUnitSupervisor::removeUnitFiles(const fs::path& unitFolder,
                                         const std::string& identifier) {
    std::error_code error;
    // Both the enabling link and the unit file are removed. Errors such as a missing file are
    // ignored.
    fs::remove(unitFolder / "default.target.wants" / unitName(identifier), error);
    fs::remove(unitFolder / unitName(identifier), error);
}

std::optional<Error> UserUnitSupervisor::systemctl(const std::vector<std::string>& arguments,
                                                   std::string* output) const {
    // "--user" always comes first, so callers pass only the verb and its operands.
    std::vector<std::string> argv{"--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    int ends[2];
    // O_CLOEXEC keeps both ends from passing to programs that this process execs elsewhere.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return unknownError(std::string("Cannot run systemctl: ") + std::strerror(errno));
    Task task(systemctl_, argv);
    task.setStandardInputToNullDevice();
    task.setStandardOutput(ends[1]);
    std::error_code spawnError = task.launch();
    // The parent's write end is closed at once, so read reaches end of file when systemctl exits.
    // Left open, the loop below would block forever.
    close(ends[1]);
    std::string text;
    char buffer[512];
    // Zero means end of file. EINTR retries, and any other error stops reading. Nothing is read at
    // all if the launch failed.
    for (ssize_t count; !spawnError && (count = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
        else if (errno != EINTR)
            break;
    }
    close(ends[0]);
    if (spawnError)
        return unknownError("Cannot run " + systemctl_.string() + ": " + spawnError.message());
    // The wait comes only after the pipe is drained, so a large output cannot fill the pipe and
    // stall both processes.
    task.waitUntilExit();
    // Output is handed back even when the exit code then reports failure.
    if (output != nullptr)
        *output = text;
    if (task.exitCode() != 0) {
        // The message names the command as "systemctl --user", not the configured path.
        std::string command = "systemctl --user";
        for (const std::string& argument : arguments)
            command += " " + argument;
        return unknownError(command + " failed.");
    }
    return std::nullopt;
}

} // namespace lmt
