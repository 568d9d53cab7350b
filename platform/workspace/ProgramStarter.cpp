/*
 * Real ProgramStarter that hands each request to ProcessLauncher::launchDetached and returns its
 * result and error.
 */
#include "platform/workspace/ProgramStarter.h"

#include "platform/foundation/ProcessLauncher.h"

namespace lmt {

pid_t DetachedProgramStarter::start(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments,
                                    std::error_code& error) {
    return ProcessLauncher::launchDetached(executable, arguments, error);
}

} // namespace lmt
