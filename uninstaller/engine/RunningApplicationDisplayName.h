// The name a running application is listed under: its localized name; if it
// has none, its bundle identifier; if it has neither, "App".
#pragma once

#include "platform/workspace/RunningApplication.h"

#include <string>

namespace lmt {

std::string displayName(const RunningApplication& application);

} // namespace lmt
