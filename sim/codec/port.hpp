// Plain port membership: read a port's VSAN (114), the active membership of
// a list of ports (115), set a port's VSAN (118).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/lifecycle.hpp"
#include "codec/types.hpp"

namespace vsan::sim::codec {

// 114: the port value alone.
struct port_args {
    uint32_t port = 0;
    bool operator==(const port_args &) const = default;
};
// 115: port count n, n port values.
struct port_active_args {
    std::vector<uint32_t> ports;
    bool operator==(const port_active_args &) const = default;
};
// 118: the 8 bytes of the port identifier, VSAN id.
struct port_update_args {
    port_id port{};
    uint32_t vsan = 0;
    bool operator==(const port_update_args &) const = default;
};

result<port_args> parse_port(std::span<const uint8_t> payload);
result<port_active_args> parse_port_active(std::span<const uint8_t> payload);
result<port_update_args> parse_port_update(std::span<const uint8_t> payload);

// 114: status, VSAN id of the port.
struct port_reply {
    uint32_t status = 0;
    uint32_t vsan = 0;
};
// 115: status, p, p words, q, q words.
struct port_active_reply {
    uint32_t status = 0;
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
};

bytes build_port_reply(const port_reply &r);
bytes build_port_active_reply(const port_active_reply &r);
bytes build_port_update_reply(const status_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const port_args &a);               // {"port"}
void show(json_text &out, const port_active_args &a);        // {"ports": [..]}
void show(json_text &out, const port_update_args &a);        // {"port_id": "hex", "vsan"}

} // namespace vsan::sim::codec
