// The VSAN-by-attribute replies: the plain 107 decoder, the advanced form
// with an attribute after the bitmap (unbounded and bounded), and the
// cursor walk over the records of a bulk reply (unbounded and bounded).
//
// Input: selector byte, capacity byte, start cursor word (bulk), payload.
#include <cstring>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

using fuzz::guarded;
using fuzz::out;

constexpr uint32_t kStart = 0xFFFFFFFFu;

bool bitmap_ok(const fuzz::payload &pl)
{
    return pl.has(0, 8) && pl.word(4) == VSAN_BITMAP_BYTES && pl.has(8, VSAN_BITMAP_BYTES);
}

void check_bitmap(out<vsan_bitmap> &bm, const fuzz::payload &pl, bool copied)
{
    FUZZ_CHECK(bm->len == VSAN_BITMAP_BYTES);
    for (uint32_t i = 0; i < VSAN_BITMAP_BYTES; i++)
        FUZZ_CHECK(bm->bits[i] == (copied ? pl.data()[8 + i] : 0));
}

void plain(const fuzz::payload &pl)
{
    out<vsan_bitmap> bm;
    uint32_t st = vsan_get_vsans_for_attr_value_parse_reply(1, 4, "abcd", bm.get(), pl.data(), pl.size());
    bool ok = bitmap_ok(pl);
    FUZZ_CHECK(st == (ok ? pl.word(0) : VSAN_ERR_FAILURE));
    check_bitmap(bm, pl, ok);
}

// capacity < 0: the unbounded form, with a buffer as large as any value
// the payload can hold (the caller sizes it for what it expects).
void advanced(const fuzz::payload &pl, int capacity)
{
    out<vsan_bitmap> bm;
    out<uint32_t> id, len;
    guarded value(capacity < 0 ? pl.size() : static_cast<size_t>(capacity));
    uint32_t st = capacity < 0
                      ? vsan_get_vsans_for_attr_value_parse_reply_advanced(id.get(), len.get(), value.bytes(),
                                                                           bm.get(), pl.data(), pl.size())
                      : vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
                            id.get(), len.get(), value.bytes(), static_cast<uint32_t>(capacity), bm.get(),
                            pl.data(), pl.size());
    bool formed = bitmap_ok(pl) && pl.has(520, 8) && pl.has(528, pl.word(524));
    if (!formed) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE);
        check_bitmap(bm, pl, false);
        FUZZ_CHECK(id.untouched() && len.untouched() && value.untouched());
        return;
    }
    uint32_t l = pl.word(524);
    FUZZ_CHECK(*len == l); // handed back whenever the reply is well formed
    if (l > value.size()) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE);
        check_bitmap(bm, pl, false);
        FUZZ_CHECK(id.untouched() && value.untouched());
        return;
    }
    FUZZ_CHECK(st == pl.word(0));
    check_bitmap(bm, pl, true);
    FUZZ_CHECK(*id == pl.word(520));
    FUZZ_CHECK(l == 0 || std::memcmp(value.bytes(), pl.data() + 528, l) == 0);
    FUZZ_CHECK(value.untouched(l));
}

// Walks the records as a caller does, each step checked against the rules.
void bulk(const fuzz::payload &pl, int capacity, uint32_t cursor)
{
    for (uint32_t step = 0; step < pl.size() / 8 + 2; step++) {
        out<uint32_t> head, id, len;
        guarded value(capacity < 0 ? pl.size() : static_cast<size_t>(capacity));
        uint32_t before = cursor;
        uint32_t st = capacity < 0
                          ? vsan_get_attr_value_bulk_parse_reply(&cursor, head.get(), id.get(), len.get(),
                                                                 value.bytes(), pl.data(), pl.size())
                          : vsan_get_attr_value_bulk_parse_reply_bounded(
                                &cursor, head.get(), id.get(), len.get(), value.bytes(),
                                static_cast<uint32_t>(capacity), pl.data(), pl.size());
        bool nothing_else = head.untouched() && id.untouched() && value.untouched();
        if (!pl.has(0, 8) || pl.word(4) != 0) {
            FUZZ_CHECK(st == (pl.has(0, 8) ? pl.word(4) : VSAN_ERR_FAILURE));
            FUZZ_CHECK(cursor == before && nothing_else && len.untouched());
            return;
        }
        uint64_t at = before == kStart ? 8 : before;
        if (at >= pl.size()) { // no record left
            FUZZ_CHECK(st == 0 && cursor == kStart && nothing_else && len.untouched());
            return;
        }
        if (!pl.has(at, 8) || !pl.has(at + 8, pl.word(at + 4))) {
            FUZZ_CHECK(st == VSAN_ERR_FAILURE && cursor == before && nothing_else && len.untouched());
            return;
        }
        uint32_t l = pl.word(at + 4);
        FUZZ_CHECK(*len == l);
        if (l > value.size()) { // retry with a larger buffer
            FUZZ_CHECK(st == VSAN_ERR_FAILURE && cursor == before && nothing_else);
            return;
        }
        FUZZ_CHECK(st == 0);
        FUZZ_CHECK(*head == pl.word(0) && *id == pl.word(at));
        FUZZ_CHECK(l == 0 || std::memcmp(value.bytes(), pl.data() + at + 8, l) == 0);
        FUZZ_CHECK(value.untouched(l));
        FUZZ_CHECK(cursor == at + 8 + l);
    }
    fuzz::fail("the walk did not end", __FILE__, __LINE__); // every step moves on 8 bytes at least
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    uint8_t cap = in.byte();
    uint32_t cursor = in.word();
    fuzz::payload pl(in.rest());
    // The top bit of the capacity byte picks the bounded form.
    int capacity = cap & 0x80 ? cap & 0x7F : -1;
    switch (which % 3) {
    case 0: plain(pl); break;
    case 1: advanced(pl, capacity); break;
    default: bulk(pl, capacity, which & 0x80 ? cursor : kStart); break;
    }
    return 0;
}
