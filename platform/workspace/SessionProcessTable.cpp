/*
 * Narrows the machine's /proc snapshot to processes of this user and desktop session. For each
 * process, the real uid is read from its status file and the session variables from its environ
 * block. Both are then compared with values captured from this process's environment at
 * construction.
 */
#include "platform/workspace/SessionProcessTable.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace lmt {
namespace {

// An empty variable is treated like an unset one.
std::optional<std::string> known(const char* value) {
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// The real user of the process, from the first field of the Uid line of its
// status; none when the process has ended.
std::optional<uid_t> realUser(pid_t pid) {
    std::istringstream status(ProcProcessTable::readProcessFile(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        // Only a line starting with "Uid:" counts; rfind at position 0 is a prefix test.
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long uid;
        if (fields >> uid)
            return static_cast<uid_t>(uid);
        // A Uid line that does not parse gives none rather than scanning on.
        return std::nullopt;
    }
    return std::nullopt;
}

// The value of a variable in a NUL-separated environment block.
std::optional<std::string> variable(const std::string& environment, const std::string& name) {
    const std::string prefix = name + "=";
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        // The prefix is compared only at the start of an entry, so "ID=" does not match inside
        // "XDG_SESSION_ID=...". The first matching entry wins.
        if (environment.compare(start, prefix.size(), prefix) == 0)
            return known(
                environment.substr(start + prefix.size(), end - start - prefix.size()).c_str());
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

SessionProcessTable::SessionProcessTable()
    : user_(getuid()), session_{known(getenv("XDG_SESSION_ID")),
                                known(getenv("DBUS_SESSION_BUS_ADDRESS"))} {}

std::vector<ProcessInfo> SessionProcessTable::snapshot() const {
    std::vector<ProcessInfo> own;
    for (auto& process : machine_.snapshot()) {
        if (isOwn(process.pid))
            own.push_back(std::move(process));
    }
    return own;
}

bool SessionProcessTable::isOwn(pid_t pid) const {
    // An ended or unreadable process gives none, which never equals user_, so it drops out.
    if (realUser(pid) != user_)
        return false;
    // An environ that cannot be read gives empty text, so both variables are none and the process
    // counts as this session's.
    std::string environment = ProcProcessTable::readProcessFile(pid, "environ");
    return isSameSession({variable(environment, "XDG_SESSION_ID"),
                          variable(environment, "DBUS_SESSION_BUS_ADDRESS")});
}

bool SessionProcessTable::isSameSession(const Session& other) const {
    // For example, login sessions "3" and "5" give false even when the buses match. The bus is
    // consulted only when either side lacks a login session.
    if (session_.loginSession && other.loginSession)
        return *session_.loginSession == *other.loginSession;
    if (session_.sessionBus && other.sessionBus)
        return *session_.sessionBus == *other.sessionBus;
    return true;
}

} // namespace lmt
