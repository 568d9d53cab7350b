// The processes of this process's own desktop session: those of the same real
// user and, where both sides name one, the same login session. These are the
// programs the user can see and quit, so the workspace lists only them as
// running applications; another user's programs, and those of another login
// of the same user, are none of this session's business.
//
// A process's login session is read from its environment (/proc/<pid>/environ,
// readable for one's own processes): XDG_SESSION_ID, the login session that
// logind names, decides when both processes carry one; otherwise the session
// bus (DBUS_SESSION_BUS_ADDRESS) decides when both carry one; otherwise the
// process counts as this session's. This process's own values are read from
// its environment when the table is made.
//
// Made on any thread; snapshot() is called from the main thread (the workspace
// polls there) and reads /proc without blocking for long.
#pragma once

#include "platform/workspace/ProcessTable.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace lmt {

class SessionProcessTable : public ProcessTable {
public:
    SessionProcessTable();
    std::vector<ProcessInfo> snapshot() const override;

private:
    struct Session {
        std::optional<std::string> loginSession; // XDG_SESSION_ID
        std::optional<std::string> sessionBus;   // DBUS_SESSION_BUS_ADDRESS
    };
    bool isOwn(pid_t pid) const;
    bool isSameSession(const Session& other) const;

    ProcProcessTable machine_;
    uid_t user_;
    Session session_;
};

} // namespace lmt
