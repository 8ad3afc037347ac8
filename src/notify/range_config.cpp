// Range configuration change notification: the info and state-change
// decoders.  Each copies the fields of the message's own form and leaves
// the outputs of the other form untouched.
#include "notify/range_msg.hpp"
#include "wire/bitmap.hpp"

using namespace vsan::notify;
using vsan::wire::read_bitmap;
using vsan::wire::reader;

extern "C" uint32_t vsan_range_config_change_get_info(const void *payload, uint32_t size, uint32_t *is_range,
                                                      vsan_bitmap *bitmap1, uint32_t *word1, uint32_t *word2,
                                                      uint32_t *word3, vsan_bitmap *bitmap2,
                                                      vsan_bitmap *bitmap3)
{
    reader r(payload, size);
    // is_range reaches the caller even when the message is then too short.
    auto f = check_form(r, is_range);
    if (!f)
        return VSAN_ERR_FAILURE;
    if (f->range()) {
        read_bitmap(r, info_bitmap_1_off, bitmap1);
        read_bitmap(r, info_bitmap_2_off, bitmap2);
        read_bitmap(r, info_bitmap_3_off, bitmap3);
    } else {
        *word1 = *r.u32(info_word_1_off);
        *word2 = *r.u32(info_word_2_off);
        *word3 = *r.u32(info_word_3_off);
    }
    return 0;
}

extern "C" uint32_t vsan_range_config_change_get_state_change(const void *payload, uint32_t size,
                                                              uint32_t *state_change, vsan_bitmap *bitmap1,
                                                              vsan_bitmap *bitmap2)
{
    reader r(payload, size);
    auto f = check_form(r);
    if (!f)
        return VSAN_ERR_FAILURE;
    if (f->range()) {
        read_bitmap(r, state_bitmap_1_off, bitmap1);
        read_bitmap(r, state_bitmap_2_off, bitmap2);
    } else {
        *state_change = *r.u32(state_change_off);
    }
    return 0;
}
