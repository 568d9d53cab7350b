// The system-extension service's record of activated extensions, on disk:
//   <root>/Library/SystemExtensions/db.plist              the state, one entry
//                                                         per extension identifier
//   <root>/Library/SystemExtensions/<identifier>/<name>.systemextension
//                                                         the service's copy of
//                                                         the extension bundle
// (root = FileSystemDomains::systemRoot() when the registry is made).
//
// Every operation runs synchronously and takes an exclusive lock on the folder
// for its whole length, so that several processes (a host application
// activating, an uninstaller deactivating) never interleave. The state file is
// replaced atomically. Any thread may call; SystemExtensionManager calls from
// its worker queue.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/sysext/ExtensionProcess.h"
#include "platform/sysext/SystemExtensionProperties.h"
#include "platform/sysext/UserUnitSupervisor.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lmt {

class SystemExtensionRegistry {
public:
    struct Entry {
        SystemExtensionProperties properties;
        ExtensionProcess process; // pid 0 when it never started
        // The user unit folder when a user manager runs the program; empty when
        // it was started detached.
        std::filesystem::path unitFolder;
    };
    // Decides whether an activation replaces an extension already active.
    using ReplacementDecision = std::function<bool(const SystemExtensionProperties& existing,
                                                   const SystemExtensionProperties& replacement)>;

    SystemExtensionRegistry();
    explicit SystemExtensionRegistry(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }

    // The records for an identifier: none or one. An error when the state
    // cannot be read.
    std::vector<SystemExtensionProperties> properties(const std::string& identifier,
                                                      std::optional<Error>& error) const;
    std::optional<Entry> entry(const std::string& identifier, std::optional<Error>& error) const;

    // Finds the extension in <parentBundle>/Contents/Library/SystemExtensions,
    // copies it into the registry, starts its program and records it as enabled.
    // Where a user manager runs (see UserUnitSupervisor), it starts the program
    // as a user unit that keeps it running; elsewhere, or when a unit cannot
    // name the program's path, it starts it detached.
    // An extension already active is replaced only when `replace` agrees; it is
    // stopped first.
    std::optional<Error> activate(const std::filesystem::path& parentBundle,
                                  const std::string& identifier,
                                  const ReplacementDecision& replace);
    // Stops the extension's program (its user unit stopped, disabled and removed;
    // or SIGTERM, then a wait for its end), then removes its copy and its entry. Data the extension
    // stored elsewhere stays.
    std::optional<Error> deactivate(const std::string& identifier);

    // How long deactivation waits for the program before killing it.
    void setStopGracePeriod(std::chrono::milliseconds grace) { grace_ = grace; }
    // Which user manager starts programs; none starts them detached. By default
    // the calling user's, when one runs.
    void setSupervisor(std::optional<UserUnitSupervisor> supervisor) {
        supervisor_ = std::move(supervisor);
    }

private:
    // Ends an entry's program the way it was started; true when it ended in time.
    bool stopProgram(const std::string& identifier, const Entry& entry) const;

    std::filesystem::path folder_;
    std::optional<UserUnitSupervisor> supervisor_;
    std::chrono::milliseconds grace_{10000};
};

} // namespace lmt
