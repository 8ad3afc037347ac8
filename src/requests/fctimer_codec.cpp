// Payloads of the per-VSAN FC timer request (8002).  The reply's bitmap
// stands at the odd offset 9 without a length word; the values after it,
// one per set bit, are spread over the record's 4096 slots by VSAN id.
#include <bit>
#include <cstring>

#include "requests/codec.hpp"

using vsan::requests::start_payload;
using vsan::wire::bitmap_has;
using vsan::wire::read_bitmap;
using vsan::wire::reader;
using vsan::wire::writer;

namespace {

constexpr uint32_t kRequestSize = 8 + VSAN_BITMAP_BYTES; // 520
constexpr uint32_t kSelectorOff = 4;
constexpr uint32_t kFlagOff = 8;
constexpr uint32_t kBitmapOff = 9;
constexpr uint32_t kCountOff = kBitmapOff + VSAN_BITMAP_BYTES; // 521
constexpr uint32_t kValuesOff = kCountOff + 4;                 // 525

uint32_t set_bits(const vsan_bitmap &bitmap) noexcept
{
    uint32_t k = 0;
    for (uint8_t byte : bitmap.bits)
        k += static_cast<uint32_t>(std::popcount(byte));
    return k;
}

} // namespace

extern "C" void vsan_get_per_vsan_fctimer_values_build_mts(const vsan_fctimer_values *values, void **buf,
                                                           uint32_t *len)
{
    if (!values) {
        *buf = nullptr;
        *len = 0;
        return;
    }
    uint8_t *p = start_payload(kRequestSize, buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.u32(values->selector);
    w.u32(values->vsans.len); // as it stands, even when it is not 512
    w.bytes(values->vsans.bits, VSAN_BITMAP_BYTES);
}

extern "C" uint32_t vsan_get_per_vsan_fctimer_values_parse_reply(vsan_fctimer_values *values,
                                                                 const void *payload, uint32_t size)
{
    reader r(payload, size);
    auto status = r.u32(0);
    if (!values || !status)
        return VSAN_ERR_FAILURE;
    if (*status != 0)
        return *status;
    if (!r.has(0, kValuesOff))
        return VSAN_ERR_FAILURE;

    values->selector = *r.u32(kSelectorOff);
    values->flag = *r.u8(kFlagOff);
    read_bitmap(r, kBitmapOff, &values->vsans);

    // The count is signed: one with its top bit set is below any k.
    uint32_t k = set_bits(values->vsans);
    auto count = static_cast<int32_t>(*r.u32(kCountOff));
    if (count < 0 || static_cast<uint32_t>(count) < k || !r.has(kValuesOff, uint64_t{4} * k))
        return VSAN_ERR_FAILURE;

    std::memset(values->values, 0, sizeof values->values);
    uint32_t at = kValuesOff;
    for (uint32_t n = 0; n < VSAN_MAX_VSANS; ++n) {
        if (!bitmap_has(values->vsans.bits, n))
            continue;
        values->values[n] = *r.u32(at);
        at += 4;
    }
    return 0;
}
