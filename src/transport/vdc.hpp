// Destination of the VSAN manager of a virtual device context.
#pragma once

#include <cstdint>

namespace vsan::transport {

// First word of the destination address of VDC vdc_id; the second is 0.
// The subtraction of 1 wraps within the 8 bits that the address keeps.
constexpr uint32_t vdc_dest_word0(uint32_t vdc_id) noexcept
{
    return 0xFE000001u | (((vdc_id + 0xFFu) & 0xFFu) << 16);
}

static_assert(vdc_dest_word0(1) == 0xFE000001u);
static_assert(vdc_dest_word0(2) == 0xFE010001u);
static_assert(vdc_dest_word0(0) == 0xFEFF0001u);

} // namespace vsan::transport
