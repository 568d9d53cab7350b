// Keeps an activated extension's program running through systemd's user
// manager: a user unit, "<identifier>.service", written to the user's unit
// folder, enabled (started with every session) and started, restarted when it
// fails, ordered after PipeWire. Stopping disables the unit, stops it and
// removes its file.
//
// The unit's text comes from ExtensionUnit.service.in, the template the Debian
// package's unit is made from too. A plain value; SystemExtensionRegistry makes
// and uses it on the thread of the request it serves. Every operation blocks
// while systemctl runs.
#pragma once

#include "platform/foundation/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lmt {

class UserUnitSupervisor {
public:
    static constexpr const char* systemctlPath = "/usr/bin/systemctl";

    // The supervisor of the calling user's manager; none when no user manager
    // runs (no $XDG_RUNTIME_DIR/systemd/private socket: containers, CI, a
    // session without systemd), or when HOME is not the user's home.
    static std::optional<UserUnitSupervisor> forCurrentUser();

    // Units go to unitFolder; systemctl is the program asked to reload, enable,
    // start, stop and disable them (with --user).
    UserUnitSupervisor(std::filesystem::path unitFolder, std::filesystem::path systemctl);

    // The user's own unit folder: $XDG_CONFIG_HOME/systemd/user, or
    // ~/.config/systemd/user.
    static std::filesystem::path userUnitFolder();
    static std::string unitName(const std::string& identifier);
    // Whether a unit can name the program: systemd refuses a program path
    // holding quotes, backslashes or control characters.
    static bool canRun(const std::filesystem::path& executable);
    // The unit that runs `executable` (no arguments) for the extension.
    static std::string unitText(const std::string& description,
                                const std::filesystem::path& executable);

    const std::filesystem::path& unitFolder() const { return unitFolder_; }

    // Writes the unit, reloads the manager, enables and starts it. On success,
    // the unit's main process id when the manager reports one (0 otherwise).
    std::optional<Error> start(const std::string& identifier, const std::string& description,
                               const std::filesystem::path& executable, pid_t& mainProcess) const;
    // Disables and stops the unit, removes its file and reloads the manager.
    std::optional<Error> stop(const std::string& identifier) const;

    // Without a manager to ask: removes the unit's file and its enabling link,
    // so that no later session starts it.
    static void removeUnitFiles(const std::filesystem::path& unitFolder,
                                const std::string& identifier);

private:
    // Runs systemctl --user with the arguments; its standard output in `output`.
    std::optional<Error> systemctl(const std::vector<std::string>& arguments,
                                   std::string* output = nullptr) const;

    std::filesystem::path unitFolder_;
    std::filesystem::path systemctl_;
};

} // namespace lmt
