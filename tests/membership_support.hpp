// Helpers shared by the membership and iSCSI tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform_test.hpp"

namespace membership {

using ::heap_payload;

// The bytes of a buffer a builder handed out; frees the buffer.
inline fake::bytes take(void *buf, uint32_t len)
{
    fake::bytes b(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
    std::free(buf);
    return b;
}

// A bitmap that a decoder has plainly not written: odd length, every bit set.
inline vsan_bitmap dirty_bitmap()
{
    vsan_bitmap b;
    b.len = 7;
    std::memset(b.bits, 0xFF, sizeof b.bits);
    return b;
}

inline bool is_empty_512(const vsan_bitmap &b)
{
    if (b.len != VSAN_BITMAP_BYTES)
        return false;
    for (uint8_t byte : b.bits)
        if (byte)
            return false;
    return true;
}

// 512 bitmap bytes with a recognisable pattern.
inline fake::bytes pattern_bits()
{
    fake::bytes b(VSAN_BITMAP_BYTES);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// True when the last release was of a reply, with the given session value.
inline ::testing::AssertionResult reply_released_with(uint32_t session)
{
    const auto &d = fake::fp().drops;
    if (d.empty())
        return ::testing::AssertionFailure() << "nothing released";
    if (d.back().kind != fake::msg_kind::reply)
        return ::testing::AssertionFailure() << "last release was not the reply";
    if (d.back().session != session)
        return ::testing::AssertionFailure() << "reply released with session " << d.back().session;
    return ::testing::AssertionSuccess();
}

} // namespace membership
