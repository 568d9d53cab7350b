// One camera per media session: the lock that keeps a second copy of the
// extension from publishing the camera again on a PipeWire that one copy
// already serves.
//
// The lock is an exclusive flock on "lumetra.vidpont.avextension.<remote>.lock"
// in the folder where PipeWire's socket is ($PIPEWIRE_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR), <remote> being the socket's name ($PIPEWIRE_REMOTE, else
// "pipewire-0"). The kernel drops it when the process ends, however it ends, so
// it never goes stale. The main thread takes it once, before the camera is
// published, and holds it for the life of the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lmt {

class SessionLock {
public:
    enum class Outcome { held, heldByAnother, unavailable };

    // Takes the lock without waiting. unavailable (with the reason in detail)
    // when there is no runtime folder or the file cannot be opened: the camera
    // is then served unguarded. heldByAnother: a copy is serving.
    static Outcome acquire(std::string& detail);

    // The lock file for the current environment; none without a runtime folder.
    static std::optional<std::filesystem::path> path();
};

} // namespace lmt
