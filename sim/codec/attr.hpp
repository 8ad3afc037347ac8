// Attribute search-and-update on one VSAN (105) and on the global
// attributes (106), and removal of one attribute (112).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/lifecycle.hpp"
#include "codec/types.hpp"

namespace vsan::sim::codec {

// 105: VSAN id, count, count TLVs (gets and sets in the caller's order).
struct attr_update_args {
    uint32_t vsan = 0;
    std::vector<attr> attrs;
    bool operator==(const attr_update_args &) const = default;
};
// 106: count, count TLVs.
struct global_attr_update_args {
    std::vector<attr> attrs;
    bool operator==(const global_attr_update_args &) const = default;
};
// 112: VSAN id, attribute id.
struct attr_remove_args {
    uint32_t vsan = 0;
    uint32_t attr_id = 0;
    bool operator==(const attr_remove_args &) const = default;
};

result<attr_update_args> parse_attr_update(std::span<const uint8_t> payload);
result<global_attr_update_args> parse_global_attr_update(std::span<const uint8_t> payload);
result<attr_remove_args> parse_attr_remove(std::span<const uint8_t> payload);

// 105: status, VSAN id, count, TLVs.  The library reads nothing past a
// non-zero status; the whole head is sent anyway.
struct attr_update_reply {
    uint32_t status = 0;
    uint32_t vsan = 0;
    std::vector<attr> attrs;
};
// 106: status, count, TLVs.
struct global_attr_update_reply {
    uint32_t status = 0;
    std::vector<attr> attrs;
};

bytes build_attr_update_reply(const attr_update_reply &r);
bytes build_global_attr_update_reply(const global_attr_update_reply &r);
bytes build_attr_remove_reply(const status_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const attr_update_args &a);        // {"attrs": [{"id", "value"}], "vsan"}
void show(json_text &out, const global_attr_update_args &a); // {"attrs"}
void show(json_text &out, const attr_remove_args &a);        // {"attr_id", "vsan"}

} // namespace vsan::sim::codec
