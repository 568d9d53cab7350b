/*
 * Finds the lock file from the environment and takes a non-blocking exclusive flock on it. It
 * reports whether this process now holds the lock, another one does, or it cannot be tried.
 */
#include "lumetra_vidpont_avextension/SessionLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lmt {
namespace {

// An unset variable and an empty one both come back empty.
std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

} // namespace

std::optional<std::filesystem::path> SessionLock::path() {
    std::string folder = environment("PIPEWIRE_RUNTIME_DIR");
    if (folder.empty())
        folder = environment("XDG_RUNTIME_DIR");
    if (folder.empty())
        return std::nullopt;
    std::string remote = environment("PIPEWIRE_REMOTE");
    if (remote.empty())
        remote = "pipewire-0";
    // A remote may be given as a whole path.
    for (char& c : remote) {
        if (c == '/')
            c = '_';
    }
    // With XDG_RUNTIME_DIR=/run/user/1000 and no PIPEWIRE_REMOTE, this is
    // /run/user/1000/lumetra.vidpont.avextension.pipewire-0.lock; a remote "/tmp/pw" becomes
    // "_tmp_pw".
    return std::filesystem::path(folder) / ("lumetra.vidpont.avextension." + remote + ".lock");
}

SessionLock::Outcome SessionLock::acquire(std::string& detail) {
    auto file = path();
    if (!file) {
        detail = "neither PIPEWIRE_RUNTIME_DIR nor XDG_RUNTIME_DIR is set";
        return Outcome::unavailable;
    }
    detail = file->string();
    // Kept open, on purpose, until the process ends.
    int fd = open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        detail += ": " + std::string(strerror(errno));
        return Outcome::unavailable;
    }
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of waiting. An interrupted call is
    // retried, and on every other failure the descriptor is closed.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::heldByAnother;
        detail += ": " + std::string(strerror(error));
        return Outcome::unavailable;
    }
    return Outcome::held;
}

} // namespace lmt
