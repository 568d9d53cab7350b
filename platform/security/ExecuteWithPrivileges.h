// The execute-with-privileges entry point, under its platform name.
//
// Callers do not link it: they look it up at run time with
// dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol) and cope with its absence. A
// program has it when it links lmt_security, whose link options keep the symbol
// and export it to the dynamic symbol table; a program that does not link
// lmt_security has no such symbol.
//
// The call asks for the administrator right on the authorization (the user may be
// asked), then starts the tool as root (directly when the process runs as root,
// through pkexec and the privileged launcher otherwise) with the arguments as a
// list, never through a shell, in the current working directory. For
// /usr/bin/xattr it starts the platform's own xattr (CommandLineTools). The tool's
// standard input is /dev/null; its standard output is the returned stream, whose
// descriptor's owner (fcntl F_GETOWN) is the child's process id. The child
// belongs to the caller, which must reap it with waitpid. The caller owns the
// stream and closes it with fclose. Without a place for the stream the tool's
// output is inherited and its process id is not reported.
//
// Returns success, invalidPointer (no tool path), invalidFlags (options other than
// defaults), invalidRef, the right's refusal (denied, canceled...), or
// toolExecuteFailure when the tool cannot be started. Any thread may call it.
#pragma once

#include "platform/security/AuthorizationServices.h"

#include <cstdio>

namespace lmt {

inline constexpr const char* executeWithPrivilegesSymbol = "AuthorizationExecuteWithPrivileges";

using ExecuteWithPrivilegesFunction = OSStatus (*)(AuthorizationRef authorization,
                                                   const char* pathToTool,
                                                   AuthorizationFlags options,
                                                   char* const* arguments,
                                                   FILE** communicationsPipe);

} // namespace lmt

extern "C" __attribute__((visibility("default"))) lmt::OSStatus
AuthorizationExecuteWithPrivileges(lmt::AuthorizationRef authorization, const char* pathToTool,
                                   lmt::AuthorizationFlags options, char* const* arguments,
                                   FILE** communicationsPipe);
