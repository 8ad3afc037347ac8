// The manager's own status words, as the simulator answers them: the host
// manager's table of vsan_host.h (one definition, with the names and texts
// that vsan_host_status_name and vsan_host_strerror give), under the
// simulator's own names.  They sit beside the library's codes (0x40190002,
// 0x40190008, 0x40190010, 0x40190011) in the same family but never take one
// of their values, so a caller can always tell which side refused.
#pragma once

#include <cstdint>

#include "vsan_host.h"

namespace vsan::sim::status {

inline constexpr uint32_t ok = 0;
inline constexpr uint32_t vsan_id_invalid = VSAN_HOST_STATUS_VSAN_ID_INVALID;
inline constexpr uint32_t vsan_not_found = VSAN_HOST_STATUS_VSAN_NOT_FOUND;
inline constexpr uint32_t vsan_exists = VSAN_HOST_STATUS_VSAN_EXISTS;
inline constexpr uint32_t name_in_use = VSAN_HOST_STATUS_NAME_IN_USE;
inline constexpr uint32_t name_invalid = VSAN_HOST_STATUS_NAME_INVALID;
inline constexpr uint32_t attr_not_found = VSAN_HOST_STATUS_ATTR_NOT_FOUND;
inline constexpr uint32_t attr_bad_length = VSAN_HOST_STATUS_ATTR_BAD_LENGTH;
inline constexpr uint32_t attr_required = VSAN_HOST_STATUS_ATTR_REQUIRED;
inline constexpr uint32_t attr_space_full = VSAN_HOST_STATUS_ATTR_SPACE_FULL;
inline constexpr uint32_t port_not_found = VSAN_HOST_STATUS_PORT_NOT_FOUND;
inline constexpr uint32_t port_id_invalid = VSAN_HOST_STATUS_PORT_ID_INVALID;
inline constexpr uint32_t reply_too_large = VSAN_HOST_STATUS_REPLY_TOO_LARGE;
inline constexpr uint32_t malformed = VSAN_HOST_STATUS_MALFORMED;
inline constexpr uint32_t unknown_opcode = VSAN_HOST_STATUS_UNKNOWN_OPCODE;
inline constexpr uint32_t no_memory = VSAN_HOST_STATUS_NO_MEMORY;
inline constexpr uint32_t state_write_failed = VSAN_HOST_STATUS_STATE_WRITE_FAILED;
inline constexpr uint32_t vdc_unknown = VSAN_HOST_STATUS_VDC_UNKNOWN;
inline constexpr uint32_t table_full = VSAN_HOST_STATUS_TABLE_FULL;
inline constexpr uint32_t attr_read_only = VSAN_HOST_STATUS_ATTR_READ_ONLY;
inline constexpr uint32_t handler_failed = VSAN_HOST_STATUS_HANDLER_FAILED;

} // namespace vsan::sim::status
