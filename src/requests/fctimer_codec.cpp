// Per-VSAN FC timer values: one request that fills the caller's record in
// place.
//
// Payloads of the per-VSAN FC timer request (8002).  The reply's bitmap
// stands at the odd offset 9 without a length word; the values after it,
// one per set bit, are spread over the record's 4096 slots by VSAN id.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstdint>
#include <cstring>

#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::wire::load_be32;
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

// Counts eight bytes at a time, by halves, nibbles and bytes added in
// place: without a population-count instruction in the base instruction
// set, std::popcount becomes a library call per byte.
uint32_t set_bits(const vsan_bitmap &bitmap) noexcept
{
    uint64_t k = 0;
    for (uint32_t at = 0; at < VSAN_BITMAP_BYTES; at += 8) {
        uint64_t x;
        std::memcpy(&x, bitmap.bits + at, 8);
        x -= (x >> 1) & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        k += (x * 0x0101010101010101u) >> 56;
    }
    return static_cast<uint32_t>(k);
}

// Writes every slot once: the next value for a VSAN whose bit is set,
// 0 for the others, in ascending order of VSAN id.  src holds one value
// per set bit (checked by the caller).  A bitmap byte covers eight slots:
// a full one takes eight values at once, an empty one eight zeros.
void spread(const uint8_t *bits, const uint8_t *src, uint32_t *slots) noexcept
{
    for (uint32_t byte = 0; byte < VSAN_BITMAP_BYTES; ++byte, slots += 8) {
        unsigned b = bits[byte];
        if (b == 0xFF) {
            for (uint32_t j = 0; j < 8; ++j)
                slots[j] = load_be32(src + size_t{4} * j);
            src += 32;
            continue;
        }
        for (uint32_t j = 0; j < 8; ++j, b <<= 1) {
            if (b & 0x80) { // VSAN byte * 8 + j
                slots[j] = load_be32(src);
                src += 4;
            } else {
                slots[j] = 0;
            }
        }
    }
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

    spread(values->vsans.bits, r.bytes(kValuesOff, uint64_t{4} * k), values->values);
    return 0;
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

extern "C" uint32_t vsan_get_per_vsan_fctimer_values(uint32_t session, vsan_fctimer_values *values)
{
    return run(
        session, VSAN_OP_FCTIMER,
        [&](void **buf, uint32_t *len) { vsan_get_per_vsan_fctimer_values_build_mts(values, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_get_per_vsan_fctimer_values_parse_reply(values, p, n); });
}
