// Port trunking membership: read a port's trunking VSANs (116), its active
// trunking VSANs (117), set them (119).
#pragma once

#include <cstdint>
#include <span>

#include "codec/lifecycle.hpp"
#include "codec/types.hpp"

namespace vsan::sim::codec {

// 116 and 117: the port value alone.
struct trunk_args {
    uint32_t port = 0;
    bool operator==(const trunk_args &) const = default;
};
struct trunk_active_args {
    uint32_t port = 0;
    bool operator==(const trunk_active_args &) const = default;
};
// 119: the 8 bytes of the port identifier, trunking_arg, length word L (at
// most 512), L bitmap bytes.
struct trunk_update_args {
    port_id port{};
    uint32_t trunking_arg = 0;
    bitmap vsans;
    bool operator==(const trunk_update_args &) const = default;
};

result<trunk_args> parse_trunk(std::span<const uint8_t> payload);
result<trunk_active_args> parse_trunk_active(std::span<const uint8_t> payload);
result<trunk_update_args> parse_trunk_update(std::span<const uint8_t> payload);

// 116: status, 512, the 512 bitmap bytes.
struct trunk_reply {
    uint32_t status = 0;
    bitmap vsans;
};
// 117: port value, status, 512, the 512 bitmap bytes.
struct trunk_active_reply {
    uint32_t port = 0;
    uint32_t status = 0;
    bitmap vsans;
};

bytes build_trunk_reply(const trunk_reply &r);
bytes build_trunk_active_reply(const trunk_active_reply &r);
bytes build_trunk_update_reply(const status_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const trunk_args &a);              // {"port"}
void show(json_text &out, const trunk_active_args &a);       // {"port"}
void show(json_text &out, const trunk_update_args &a);       // {"bitmap_len", "port_id", "trunking_arg", "vsans"}

} // namespace vsan::sim::codec
