// Settings read from the environment.
#pragma once

#include <cstdint>

namespace vsan::host {

// Parses a decimal number of at most max: digits only (no sign, no
// spaces), at least one.  False for anything else.
bool parse_decimal(const char *text, uint32_t max, uint32_t &out) noexcept;

// The receive limit of new sessions from VSAN_TIMEOUT_MS: -1 (no limit)
// when unset, else a number of milliseconds 0..INT32_MAX.  EINVAL for a
// malformed value.
int default_timeout_ms(int &out) noexcept;

} // namespace vsan::host
