// Internal to the framework: the one lock over the links between providers,
// devices and streams (who belongs to whom, and whether the provider has
// started). Those links change a handful of times at start-up and frames do
// not read them (a stream is given its service when the provider starts), so
// one small lock serves them all; it is never held while calling out of the
// framework.
#pragma once

#include <mutex>

namespace lmt {

std::mutex& objectTreeMutex();

} // namespace lmt
