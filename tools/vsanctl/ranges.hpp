// VSAN sets as the user writes and reads them: "1-10,20,4000-4094",
// "100-199:10", "none".  Parsing refuses anything doubtful and names the part
// at fault; printing folds runs of ids back into ranges.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vsan.h>

namespace vsanctl {

using vsan_set = std::bitset<VSAN_MAX_VSANS>;

// Parses a set of VSAN ids (1..4094); throws usage_error quoting the
// argument and naming the offending part.
vsan_set parse_vsan_set(std::string_view text);
// Parses one VSAN id (1..4094); throws usage_error.
uint32_t parse_vsan_id(std::string_view text);

// "1-10,20", or "none" for the empty set.
std::string format_vsan_set(const vsan_set &set);
// The ids in ascending order.
std::vector<uint32_t> vsan_ids(const vsan_set &set);

vsan_set from_bitmap(const vsan_bitmap &bitmap);
vsan_bitmap to_bitmap(const vsan_set &set);

} // namespace vsanctl
