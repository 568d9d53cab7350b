/*
 * Builds the uninstall help address from the main bundle's help host once, and returns that same
 * string to every caller.
 */
#include "uninstaller/ui/HelpAddress.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"

namespace lmt {

const std::string& uninstallHelpAddress() {
    // Initialised on the first call only; C++ makes any concurrent first callers wait for that one
    // initialisation.
    static const std::string address = [] {
        auto host = Bundle::main().infoString("LMTHelpHost");
        if (!host || host->empty())
            fatalError("The Info.plist key LMTHelpHost is missing");
        return "https://" + *host + "/go?location=skellar-help-uninstall";
    }();
    return address;
}

} // namespace lmt
