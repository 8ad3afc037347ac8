// The VSAN bitmap: its one bit order, and the vsan_bitmap steps that
// decoders and builders share.
#pragma once

#include <cstdint>
#include <cstring>

#include "vsan.h"
#include "wire/be.hpp"

namespace vsan::wire {

// Resets a bitmap to length 512 with no VSAN set.
inline void clear_bitmap(vsan_bitmap *bitmap) noexcept
{
    bitmap->len = VSAN_BITMAP_BYTES;
    std::memset(bitmap->bits, 0, sizeof bitmap->bits);
}

// Fills a bitmap from the 512 bytes at off: length word 512, the bytes
// copied.  False, with the bitmap untouched, when they are not all inside.
inline bool read_bitmap(const reader &r, uint32_t off, vsan_bitmap *bitmap) noexcept
{
    const uint8_t *src = r.bytes(off, VSAN_BITMAP_BYTES);
    if (!src)
        return false;
    bitmap->len = VSAN_BITMAP_BYTES;
    std::memcpy(bitmap->bits, src, VSAN_BITMAP_BYTES);
    return true;
}

// The bit order of every VSAN bitmap: VSAN n is bit 0x80 >> (n % 8) of
// byte n / 8 (VSAN 0 the most significant bit of the first byte).
constexpr uint8_t bitmap_mask(uint32_t vsan) noexcept
{
    return static_cast<uint8_t>(0x80u >> (vsan % 8));
}

// Whether VSAN vsan is set in the bitmap bytes bits (vsan below 8 * their size).
inline bool bitmap_has(const uint8_t *bits, uint32_t vsan) noexcept
{
    return (bits[vsan / 8] & bitmap_mask(vsan)) != 0;
}

// Sets VSAN vsan in the bitmap bytes bits (vsan below 8 * their size).
inline void bitmap_set(uint8_t *bits, uint32_t vsan) noexcept
{
    bits[vsan / 8] = static_cast<uint8_t>(bits[vsan / 8] | bitmap_mask(vsan));
}

} // namespace vsan::wire
