// The uninstaller's user-visible texts: looked up by key in the "Localized"
// strings table of the main bundle, with an empty default. Any thread.
#pragma once

#include "platform/foundation/Bundle.h"

#include <QString>
#include <string>

namespace lmt {

inline std::string localizedString(const std::string& key) {
    return Bundle::main().localizedString(key, "Localized", "");
}

inline QString localizedQString(const std::string& key) {
    return QString::fromStdString(localizedString(key));
}

} // namespace lmt
