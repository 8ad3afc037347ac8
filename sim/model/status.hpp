// The manager's own status words, as the simulator answers them.  They sit
// beside the library's codes (0x40190002, 0x40190008, 0x40190010,
// 0x40190011) in the same family but never take one of their values, so a
// caller can always tell which side refused.  docs/simulator.md lists them.
#pragma once

#include <cstdint>

namespace vsan::sim::status {

inline constexpr uint32_t ok = 0;
inline constexpr uint32_t vsan_id_invalid = 0x40190101;   // an id outside 1..4094
inline constexpr uint32_t vsan_not_found = 0x40190102;    // no VSAN with that id or name
inline constexpr uint32_t vsan_exists = 0x40190103;       // create: the id is taken
inline constexpr uint32_t name_in_use = 0x40190104;       // create: another VSAN has the name
inline constexpr uint32_t name_invalid = 0x40190105;      // empty, too long, or holds a NUL
inline constexpr uint32_t attr_not_found = 0x40190106;    // remove: the VSAN has no such attribute
inline constexpr uint32_t attr_bad_length = 0x40190107;   // state or media type not 4 bytes
inline constexpr uint32_t attr_required = 0x40190108;     // remove: state and media type stay
inline constexpr uint32_t attr_space_full = 0x40190109;   // the attributes would pass their room
inline constexpr uint32_t port_not_found = 0x4019010a;    // a read of a port nobody configured
inline constexpr uint32_t port_id_invalid = 0x4019010b;   // a vsan_port_id whose bytes 4-7 are not 0
inline constexpr uint32_t reply_too_large = 0x4019010c;   // the answer does not fit in one datagram
inline constexpr uint32_t malformed = 0x4019010d;         // the request is short or malformed
inline constexpr uint32_t unknown_opcode = 0x4019010e;    // no request has this opcode
inline constexpr uint32_t no_memory = 0x4019010f;         // the manager ran out of memory
inline constexpr uint32_t state_write_failed = 0x40190110; // the change could not be made durable
inline constexpr uint32_t vdc_unknown = 0x40190111;       // a VDC this manager does not serve
inline constexpr uint32_t table_full = 0x40190112;        // no room for another port or device
inline constexpr uint32_t attr_read_only = 0x40190113;    // a set or removal of the name (attribute 4)

} // namespace vsan::sim::status
