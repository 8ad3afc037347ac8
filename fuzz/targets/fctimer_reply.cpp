// The per-VSAN FC timer reply: status, selector, flag byte, a bitmap at the
// odd offset 9, a signed value count and one value per set bit, spread over
// the caller's 4096 slots.
//
// Input: selector byte (0: a null record), then the reply payload.
#include <bit>
#include <cstddef>
#include <cstring>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

constexpr size_t kValuesAt = offsetof(vsan_fctimer_values, values);

bool bit_set(const uint8_t *bits, uint32_t n) { return (bits[n / 8] & (0x80u >> (n % 8))) != 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    fuzz::payload pl(in.rest());

    if (which == 0) {
        FUZZ_CHECK(vsan_get_per_vsan_fctimer_values_parse_reply(nullptr, pl.data(), pl.size()) == VSAN_ERR_FAILURE);
        return 0;
    }

    fuzz::out<vsan_fctimer_values> rec;
    uint32_t st = vsan_get_per_vsan_fctimer_values_parse_reply(rec.get(), pl.data(), pl.size());
    // The reserved words are never written, whatever the reply.
    FUZZ_CHECK(rec.untouched(offsetof(vsan_fctimer_values, reserved1), offsetof(vsan_fctimer_values, flag)));
    FUZZ_CHECK(rec.untouched(offsetof(vsan_fctimer_values, reserved2), offsetof(vsan_fctimer_values, vsans)));

    if (!pl.has(0, 4) || (pl.word(0) == 0 && !pl.has(0, 525))) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && rec.untouched());
        return 0;
    }
    if (pl.word(0) != 0) {
        FUZZ_CHECK(st == pl.word(0) && rec.untouched());
        return 0;
    }

    // The head is taken from the reply before the values are checked.
    const uint8_t *bits = pl.data() + 9;
    FUZZ_CHECK(rec->selector == pl.word(4));
    FUZZ_CHECK(rec->flag == pl.data()[8]);
    FUZZ_CHECK(rec->vsans.len == VSAN_BITMAP_BYTES);
    FUZZ_CHECK(std::memcmp(rec->vsans.bits, bits, VSAN_BITMAP_BYTES) == 0);

    uint32_t k = 0;
    for (uint32_t i = 0; i < VSAN_BITMAP_BYTES; i++)
        k += static_cast<uint32_t>(std::popcount(bits[i]));
    auto count = static_cast<int32_t>(pl.word(521));
    if (count < 0 || static_cast<uint32_t>(count) < k || !pl.has(525, uint64_t{4} * k)) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE);
        FUZZ_CHECK(rec.untouched(kValuesAt));
        return 0;
    }
    FUZZ_CHECK(st == 0);
    uint64_t at = 525;
    for (uint32_t n = 0; n < VSAN_MAX_VSANS; n++) {
        if (bit_set(bits, n)) {
            FUZZ_CHECK(rec->values[n] == pl.word(at));
            at += 4;
        } else {
            FUZZ_CHECK(rec->values[n] == 0);
        }
    }
    return 0;
}
