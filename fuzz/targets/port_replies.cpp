// The port membership replies with more than a status: the active
// membership lists (115), the trunking bitmap (116) and the active trunking
// bitmap with its port value (117).
//
// Input: selector byte, then the reply payload.
#include <cstring>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

using fuzz::out;

// Start value of the list pointers, so that the later null tests show what the decoder stored and
// not what the caller had.
uint32_t *const unset = fuzz::unset_ptr<uint32_t>();

// A bitmap output holds the reply's 512 bytes at off, or is empty.
void check_bitmap(out<vsan_bitmap> &bm, const fuzz::payload &pl, uint32_t off, bool copied)
{
    FUZZ_CHECK(bm->len == VSAN_BITMAP_BYTES);
    if (copied) {
        FUZZ_CHECK(std::memcmp(bm->bits, pl.data() + off, VSAN_BITMAP_BYTES) == 0);
        return;
    }
    // A refused reply must leave 512 zero bytes, not the caller's old contents.
    for (uint8_t b : bm->bits)
        FUZZ_CHECK(b == 0);
}

// Takes ownership of the array and frees it. An empty list must be a null pointer, and a filled
// one a heap block of exactly four bytes per word.
void check_words(uint32_t *array, uint32_t count, const fuzz::payload &pl, uint32_t off)
{
    FUZZ_CHECK((array == nullptr) == (count == 0));
    for (uint32_t i = 0; i < count; i++)
        FUZZ_CHECK(array[i] == pl.word(off + uint64_t{4} * i));
    if (array)
        FUZZ_CHECK(fuzz::heap_size_is(array, size_t{4} * count));
    std::free(array);
}

void active_membership(const fuzz::payload &pl)
{
    uint32_t *ports = unset;
    uint32_t *second = unset;
    out<uint32_t> port_count, second_count;
    uint32_t st = vsan_get_port_active_membership_parse_reply(&ports, port_count.get(), &second,
                                                              second_count.get(), pl.data(), pl.size());
    bool well_formed = false;
    // In 64 bits 4 * p cannot wrap. In 32 bits a count of 0x40000000 would give 0 and pass for an
    // empty list.
    uint64_t p = 0, q = 0;
    if (pl.has(0, 8) && pl.word(0) == 0) {
        p = pl.word(4);
        // The second count follows the first list, so its place depends on p. With p = 2 and q = 1
        // the lists start at 8 and 20, the second count is at 16 and the reply takes 24 bytes.
        if (pl.has(8 + 4 * p, 4)) {
            q = pl.word(8 + 4 * p);
            well_formed = pl.has(12 + 4 * p, 4 * q);
        }
    }
    if (well_formed) {
        FUZZ_CHECK(st == 0);
        FUZZ_CHECK(*port_count == p && *second_count == q);
        check_words(ports, *port_count, pl, 8);
        check_words(second, *second_count, pl, static_cast<uint32_t>(12 + 4 * p));
        return;
    }
    // Both lists null; the counts keep what the caller had.
    FUZZ_CHECK(ports == nullptr && second == nullptr);
    FUZZ_CHECK(port_count.untouched() && second_count.untouched());
    // An error status needs only its own four bytes. A zero status in a reply that is too short,
    // or whose lists do not fit, becomes the general failure.
    if (pl.has(0, 4) && pl.word(0) != 0)
        FUZZ_CHECK(st == pl.word(0));
    else
        FUZZ_CHECK(st == VSAN_ERR_FAILURE);
}

void trunking(const fuzz::payload &pl)
{
    out<vsan_bitmap> bm;
    uint32_t st = vsan_get_port_trunking_membership_parse_reply(1, bm.get(), pl.data(), pl.size());
    bool ok = pl.has(0, 8) && pl.word(4) == VSAN_BITMAP_BYTES && pl.has(8, VSAN_BITMAP_BYTES);
    // A well-formed reply delivers its bitmap whatever its status. An error reply without a full
    // bitmap gives the general failure, not its own status.
    FUZZ_CHECK(st == (ok ? pl.word(0) : VSAN_ERR_FAILURE));
    check_bitmap(bm, pl, 8, ok);
}

void active_trunking(const fuzz::payload &pl)
{
    out<vsan_bitmap> bm;
    out<uint32_t> port;
    uint32_t st = vsan_get_port_active_trunking_membership_parse_reply(port.get(), bm.get(), pl.data(), pl.size());
    // The port value comes first in this reply and the status second, so the port is stored even
    // when the bitmap is then refused.
    if (pl.has(0, 12))
        FUZZ_CHECK(*port == pl.word(0)); // replaced before the rest is looked at
    else
        FUZZ_CHECK(port.untouched());
    bool ok = pl.has(0, 12) && pl.word(8) == VSAN_BITMAP_BYTES && pl.has(12, VSAN_BITMAP_BYTES);
    FUZZ_CHECK(st == (ok ? pl.word(4) : VSAN_ERR_FAILURE));
    check_bitmap(bm, pl, 12, ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    fuzz::payload pl(in.rest());
    switch (which % 3) {
    case 0: active_membership(pl); break;
    case 1: trunking(pl); break;
    default: active_trunking(pl); break;
    }
    return 0;
}
