// The attribute TLV: attribute id, value length L, L value bytes, all
// big-endian, back to back.  One reader for every walk over TLVs (request
// replies, bulk records, notification attribute records).
#pragma once

#include <cstdint>
#include <optional>

#include "wire/be.hpp"

namespace vsan::wire {

struct tlv {
    uint32_t id;
    uint32_t len;          // value length L
    uint32_t value_off;    // offset of the value bytes in the payload
    const uint8_t *value;  // the L value bytes, inside the payload
    uint32_t next;         // offset just past this TLV
};

// The TLV that starts at off, or nullopt when its 8-byte head or its value
// bytes do not lie wholly inside the payload.  L is compared with the bytes
// left after the head, so no sum can wrap.
inline std::optional<tlv> read_tlv(const reader &r, uint32_t off) noexcept
{
    if (!r.has(off, 8))
        return std::nullopt;
    uint32_t id = *r.u32(off);
    uint32_t len = *r.u32(off + 4u);
    uint32_t value_off = off + 8u;
    if (len > r.left(value_off))
        return std::nullopt;
    return tlv{id, len, value_off, r.bytes(value_off, len), value_off + len};
}

// Bytes of a TLV with an L-byte value, or nullopt when it cannot be carried
// in a 32-bit length.
inline std::optional<uint32_t> tlv_size(uint64_t value_len) noexcept
{
    return fit_u32(value_len + 8);
}

} // namespace vsan::wire
