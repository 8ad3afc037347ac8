// The destination address of the VSAN manager of a virtual device context:
// two big-endian words, the first 0xFE000001 with (vdc - 1) in its bits
// 16..23, the second 0.  The library addresses a VDC with it and the host
// platform reads it back to find the manager's socket.
#pragma once

#include <cstdint>

namespace vsan::wire {

// First word of the destination address of VDC vdc_id; the second is 0.
// The subtraction of 1 wraps within the 8 bits that the address keeps.
constexpr uint32_t vdc_dest_word0(uint32_t vdc_id) noexcept
{
    return 0xFE000001u | (((vdc_id + 0xFFu) & 0xFFu) << 16);
}

// The VDC (1..256) whose manager a destination's first word addresses, or
// 0 for a word that addresses no manager.
constexpr uint32_t vdc_of_dest_word0(uint32_t word0) noexcept
{
    return (word0 & 0xFF00FFFFu) == vdc_dest_word0(1) ? ((word0 >> 16) & 0xFFu) + 1 : 0;
}

static_assert(vdc_dest_word0(1) == 0xFE000001u);
static_assert(vdc_dest_word0(2) == 0xFE010001u);
static_assert(vdc_dest_word0(0) == 0xFEFF0001u);
static_assert(vdc_of_dest_word0(0xFE010001u) == 2 && vdc_of_dest_word0(0xFEFF0001u) == 256);
static_assert(vdc_of_dest_word0(0xFE000002u) == 0);

} // namespace vsan::wire
