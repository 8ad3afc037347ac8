// Appends the fields of a reply or notification: big-endian words, bytes,
// names with their NUL, 512-byte bitmaps and attribute TLVs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/types.hpp"

namespace vsan::sim::codec::detail {

class reply_writer {
public:
    reply_writer &u32(uint32_t v);
    reply_writer &u8(uint8_t v);
    reply_writer &raw(const uint8_t *p, size_t n);
    // The text up to its first NUL, then one NUL.
    reply_writer &text(std::string_view s);
    // The 512 bytes of a bitmap, without a length word.
    reply_writer &bits(const bitmap &b);
    // The length word 512 and the 512 bytes.
    reply_writer &full_bitmap(const bitmap &b);
    // Each attribute as a TLV, in order.
    reply_writer &tlvs(const std::vector<attr> &attrs);

    bytes take() { return std::move(out_); }

private:
    bytes out_;
};

} // namespace vsan::sim::codec::detail
