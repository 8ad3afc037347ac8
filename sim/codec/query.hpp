// VSAN-by-attribute query (107): which VSANs hold a value for an attribute.
#pragma once

#include <cstdint>
#include <span>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// 107: exactly one attribute TLV.
struct find_args {
    attr wanted;
    bool operator==(const find_args &) const = default;
};

result<find_args> parse_find(std::span<const uint8_t> payload);

// 107: status, 512, the 512 bitmap bytes (520 bytes).
struct find_reply {
    uint32_t status = 0;
    bitmap vsans;
};

bytes build_find_reply(const find_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const find_args &a);               // {"attr_id", "value"}

} // namespace vsan::sim::codec
