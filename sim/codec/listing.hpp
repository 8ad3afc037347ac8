// Per-VSAN membership listings: plain members (120) and trunking members
// (121), one layout under two opcodes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// 120 and 121: the VSAN id alone.
struct members_args {
    uint32_t vsan = 0;
    bool operator==(const members_args &) const = default;
};

result<members_args> parse_members(std::span<const uint8_t> payload);
result<members_args> parse_trunk_members(std::span<const uint8_t> payload);

// 120 and 121: status, count, count 8-byte entries.
struct members_reply {
    uint32_t status = 0;
    std::vector<member_entry> entries;
};

bytes build_members_reply(const members_reply &r);
bytes build_trunk_members_reply(const members_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const members_args &a);            // {"vsan"}

} // namespace vsan::sim::codec
