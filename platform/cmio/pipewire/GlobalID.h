// PipeWire global ids as property values carry them ("node.id" = "42").
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace lmt {

// The id a property value names; none for a missing, empty or malformed value,
// or one beyond 32 bits.
std::optional<uint32_t> parseGlobalID(const char* text);

} // namespace lmt
