// The notification decoders: VSAN deleted, FC timer, and the six decoders
// of the range configuration change (both forms, and the walk over their
// attribute records).
//
// Input: selector byte, attribute id byte, capacity byte, then the message.
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

using fuzz::guarded;
using fuzz::out;

// The three words sit at offsets 0, 4 and 8. A message of 11 bytes must set none of the outputs,
// even though two whole words could be read from it. Bytes after the twelfth are ignored.
void deleted(const fuzz::payload &pl)
{
    out<uint32_t> w1, w2, w3;
    uint32_t st = vsan_deleted_get_info(pl.data(), pl.size(), w1.get(), w2.get(), w3.get());
    if (!pl.has(0, 12)) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && w1.untouched() && w2.untouched() && w3.untouched());
        return;
    }
    FUZZ_CHECK(st == 0 && *w1 == pl.word(0) && *w2 == pl.word(4) && *w3 == pl.word(8));
}

void fctimer(const fuzz::payload &pl)
{
    out<uint32_t> flag;
    uint32_t st = vsan_fctimer_get_info(pl.data(), pl.size(), flag.get());
    // A nonzero first word is refused with the general failure status; the word itself is not
    // passed on. All 24 bytes must be present, though only the first two words are compared here.
    if (!pl.has(0, 24) || pl.word(0) != 0) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && flag.untouched());
        return;
    }
    // The word becomes a flag: 0xFFFFFFFF gives 0 and everything else, 0 included, gives 1.
    FUZZ_CHECK(st == 0 && *flag == (pl.word(4) == 0xFFFFFFFFu ? 0u : 1u));
}

// The model of the range message: its form and its records.
struct record {
    uint32_t id;
    uint32_t len;
    // Offset from the start of the message, kept in 64 bits so that adding a 32-bit length cannot
    // wrap.
    uint64_t value_at;
};
// While form_ok is false, records stays empty and records_ok stays false. The range flag may
// already be set by then, since it needs only the first word.
struct range_msg {
    bool form_ok = false; // long enough for its form
    bool range = false;
    bool records_ok = false; // all attr_count records inside the message
    std::vector<record> records; // those that lie inside, in order
};

range_msg model(const fuzz::payload &pl)
{
    range_msg m;
    if (!pl.has(0, 4))
        return m;
    m.range = pl.word(0) != 0;
    // The attribute count is the last word of the fixed part, at 20 in the short form and at 2584
    // in the range form, where the last bitmap covers 2072 to 2583.
    uint64_t fixed = m.range ? 2588 : 24;
    if (!pl.has(0, fixed))
        return m;
    m.form_ok = true;
    uint32_t count = pl.word(fixed - 4);
    uint64_t at = fixed;
    // The walk stops at the first record that does not fit, so a huge count costs no more steps
    // than the message has records. Those already stored are kept, because a search may still
    // match one of them.
    for (uint32_t i = 0; i < count; i++) {
        if (!pl.has(at, 8) || !pl.has(at + 8, pl.word(at + 4)))
            return m;
        m.records.push_back(record{pl.word(at), pl.word(at + 4), at + 8});
        // Records follow each other without padding: a 5-byte value in a record at 24 puts the
        // next record at 24 + 8 + 5 = 37.
        at += 8 + uint64_t{pl.word(at + 4)};
    }
    m.records_ok = true;
    return m;
}

// The search of the attribute decoders: the first record with id, or the
// status it ends with.
uint32_t model_find(const range_msg &m, uint32_t id, const record **found)
{
    // A match wins over damage further on. Only when no stored record has the id does it matter
    // whether the walk was complete (not found) or cut short (failure). The found pointer is
    // written only when the result is 0.
    if (!m.form_ok)
        return VSAN_ERR_FAILURE;
    for (const record &r : m.records)
        if (r.id == id) {
            *found = &r;
            return 0;
        }
    return m.records_ok ? VSAN_ERR_NOT_FOUND : VSAN_ERR_FAILURE;
}

void check_bitmap(out<vsan_bitmap> &bm, const fuzz::payload &pl, uint32_t off)
{
    FUZZ_CHECK(bm->len == VSAN_BITMAP_BYTES);
    FUZZ_CHECK(std::memcmp(bm->bits, pl.data() + off, VSAN_BITMAP_BYTES) == 0);
}

void info(const fuzz::payload &pl, const range_msg &m)
{
    out<uint32_t> is_range, w1, w2, w3;
    out<vsan_bitmap> b1, b2, b3;
    uint32_t st = vsan_range_config_change_get_info(pl.data(), pl.size(), is_range.get(), b1.get(), w1.get(),
                                                    w2.get(), w3.get(), b2.get(), b3.get());
    if (pl.has(0, 4))
        FUZZ_CHECK(*is_range == pl.word(0)); // even when the message is then too short
    else
        FUZZ_CHECK(is_range.untouched());
    // At most one group of outputs is filled, and neither is when the message is too short for its
    // form.
    bool words = m.form_ok && !m.range, maps = m.form_ok && m.range;
    FUZZ_CHECK(st == (m.form_ok ? 0 : VSAN_ERR_FAILURE));
    if (words) {
        FUZZ_CHECK(*w1 == pl.word(4) && *w2 == pl.word(8) && *w3 == pl.word(12));
    } else {
        FUZZ_CHECK(w1.untouched() && w2.untouched() && w3.untouched());
    }
    if (maps) {
        // Each bitmap starts 516 bytes after the one before: 8 + 512 = 520, then four bytes that
        // are not compared here.
        check_bitmap(b1, pl, 8);
        check_bitmap(b2, pl, 524);
        check_bitmap(b3, pl, 1040);
    } else {
        FUZZ_CHECK(b1.untouched() && b2.untouched() && b3.untouched());
    }
}

void state_change(const fuzz::payload &pl, const range_msg &m)
{
    out<uint32_t> sc;
    out<vsan_bitmap> b1, b2;
    uint32_t st = vsan_range_config_change_get_state_change(pl.data(), pl.size(), sc.get(), b1.get(), b2.get());
    // Broken attribute records do not matter here; the fixed part alone decides the status.
    FUZZ_CHECK(st == (m.form_ok ? 0 : VSAN_ERR_FAILURE));
    if (m.form_ok && !m.range)
        FUZZ_CHECK(*sc == pl.word(16));
    else
        FUZZ_CHECK(sc.untouched());
    if (m.form_ok && m.range) {
        check_bitmap(b1, pl, 1556);
        check_bitmap(b2, pl, 2072);
    } else {
        FUZZ_CHECK(b1.untouched() && b2.untouched());
    }
}

void attribute_list(const fuzz::payload &pl, const range_msg &m)
{
    auto *ids = fuzz::unset_ptr<uint32_t>();
    out<uint32_t> count;
    uint32_t st = vsan_range_config_change_get_attribute_list(pl.data(), pl.size(), &ids, count.get());
    // Unlike the search by id, the list is all or nothing: one record that does not fit fails the
    // call. The pointer then still holds its start value, so this path must not free it.
    if (!m.form_ok || !m.records_ok) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && count.untouched());
        FUZZ_CHECK(ids == fuzz::unset_ptr<uint32_t>());
        return;
    }
    FUZZ_CHECK(st == 0 && *count == m.records.size());
    FUZZ_CHECK((ids == nullptr) == m.records.empty());
    for (size_t i = 0; i < m.records.size(); i++)
        FUZZ_CHECK(ids != nullptr && ids[i] == m.records[i].id);
    if (ids)
        FUZZ_CHECK(fuzz::heap_size_is(ids, 4 * m.records.size()));
    std::free(ids);
}

// capacity < 0: the unbounded form, with a buffer as large as the message.
void attr_values(const fuzz::payload &pl, const range_msg &m, uint32_t id, int capacity)
{
    // A value lies inside the message, so the unbounded form's buffer can hold any of them. A
    // capacity of 0 is valid and fits only empty values.
    guarded value(capacity < 0 ? pl.size() : static_cast<size_t>(capacity));
    out<uint32_t> len;
    uint32_t st = capacity < 0 ? vsan_range_config_change_get_attr_values(pl.data(), pl.size(), id, value.bytes(),
                                                                           len.get())
                               : vsan_range_config_change_get_attr_values_bounded(
                                     pl.data(), pl.size(), id, value.bytes(), static_cast<uint32_t>(capacity),
                                     len.get());
    const record *r = nullptr;
    uint32_t want = model_find(m, id, &r);
    if (want != 0) {
        FUZZ_CHECK(st == want && len.untouched() && value.untouched());
        return;
    }
    FUZZ_CHECK(*len == r->len); // once found, always handed back
    // With a capacity of 3 and a 5-byte value, the call fails and writes no value bytes, but the
    // length output says 5.
    if (r->len > value.size()) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && value.untouched());
        return;
    }
    FUZZ_CHECK(st == 0);
    FUZZ_CHECK(r->len == 0 || std::memcmp(value.bytes(), pl.data() + r->value_at, r->len) == 0);
    FUZZ_CHECK(value.untouched(r->len));
}

void word_value(const fuzz::payload &pl, const range_msg &m, bool media)
{
    out<uint32_t> v;
    uint32_t st = media ? vsan_range_config_change_get_mediatype_value(pl.data(), pl.size(), v.get())
                        : vsan_range_config_change_get_state_value(pl.data(), pl.size(), v.get());
    const record *r = nullptr;
    uint32_t want = model_find(m, media ? VSAN_ATTR_MEDIA_TYPE : VSAN_ATTR_STATE, &r);
    // A record of the right id whose value is not one word is a failure, not a missing attribute.
    // r is set only when want is 0, so that test must come first.
    if (want == 0 && r->len != 4)
        want = VSAN_ERR_FAILURE;
    FUZZ_CHECK(st == want);
    if (want == 0)
        FUZZ_CHECK(*v == pl.word(r->value_at));
    else
        FUZZ_CHECK(v.untouched());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    uint32_t id = in.byte();
    uint8_t cap = in.byte();
    fuzz::payload pl(in.rest());
    // The top bit picks the bounded form and the low seven bits its size: 0x85 gives 5, while 0x05
    // gives -1, the unbounded form.
    int capacity = cap & 0x80 ? cap & 0x7F : -1;
    range_msg m = model(pl);
    switch (which % 8) {
    case 0: deleted(pl); break;
    case 1: fctimer(pl); break;
    case 2: info(pl, m); break;
    case 3: state_change(pl, m); break;
    case 4: attribute_list(pl, m); break;
    case 5: attr_values(pl, m, id, capacity); break;
    case 6: word_value(pl, m, false); break;
    default: word_value(pl, m, true); break;
    }
    return 0;
}
