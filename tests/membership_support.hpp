// Helpers shared by the membership and iSCSI tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform_test.hpp"

namespace membership {

// A payload in a heap block of exactly its size, so that a read past its
// end trips the sanitizers.
class heap_payload {
public:
    explicit heap_payload(const fake::bytes &b) : size_(static_cast<uint32_t>(b.size())), p_(new uint8_t[b.size()])
    {
        if (!b.empty())
            std::memcpy(p_.get(), b.data(), b.size());
    }
    const void *data() const { return p_.get(); }
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    std::unique_ptr<uint8_t[]> p_;
};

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
