// Per-VSAN FC timer values (8002).
#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "codec/types.hpp"

namespace vsan::sim::codec {

// 8002 (520 bytes): selector, the bitmap's length word (at most 512), 512
// bytes.  The VSANs asked about are those of the first len bytes; the
// bytes past the length word are not part of the set.
struct fctimer_args {
    uint32_t selector = 0;
    bitmap vsans;
    bool operator==(const fctimer_args &) const = default;
};

result<fctimer_args> parse_fctimer(std::span<const uint8_t> payload);

// 8002: status, selector, flag byte, the 512 bitmap bytes at offset 9, the
// value count (signed) at 521, one value per VSAN ascending from 525.  The
// bitmap and the count come from values: one VSAN id (below 4096; others
// are left out) per value.
struct fctimer_reply {
    uint32_t status = 0;
    uint32_t selector = 0;
    uint8_t flag = 0;
    std::map<uint32_t, uint32_t> values; // VSAN id -> timer value
};

bytes build_fctimer_reply(const fctimer_reply &r);

// How the arguments are shown in the call log (codec/json_text.hpp).
void show(json_text &out, const fctimer_args &a);            // {"bitmap_len", "selector", "vsans"}

} // namespace vsan::sim::codec
