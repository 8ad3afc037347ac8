// The manager's limits on the names that requests carry: a VSAN name has 1
// to 32 bytes, an iSCSI device name 1 to 223, neither a NUL.  The library
// sends what it is given; vsanctl checks a name before it asks, and the
// simulator refuses what the manager would.
#pragma once

#include <cstdint>

namespace vsan::wire {

inline constexpr uint32_t vsan_name_max = 32;
inline constexpr uint32_t device_name_max = 223;

} // namespace vsan::wire
