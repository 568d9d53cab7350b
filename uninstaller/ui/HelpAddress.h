// The product's uninstall help page: a secure address on the help redirect
// endpoint, https://<host>/go?location=skellar-help-uninstall, whose host is the
// main bundle's Info.plist value "LMTHelpHost". Built once on first use; a
// missing host is a defect of the program's resources and stops it. Any thread.
#pragma once

#include <string>

namespace lmt {

const std::string& uninstallHelpAddress();

} // namespace lmt
