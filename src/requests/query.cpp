// VSAN-by-attribute queries: the VSANs whose attribute has a given value,
// and the VSANs that are both active and of Fibre Channel media.
#include <cstdint>

#include "requests/driver.hpp"
#include "vsan.h"
#include "wire/bitmap.hpp"

using vsan::requests::run;

namespace {

// The library's own 4-byte attribute value 1, big-endian, shared by
// VSAN_STATE_ACTIVE and VSAN_MEDIA_FC.
constexpr uint8_t kValueOne[4] = {0, 0, 0, 1};
static_assert(VSAN_STATE_ACTIVE == 1 && VSAN_MEDIA_FC == 1, "both queries ask for the value 1");
} // namespace

extern "C" uint32_t vsan_get_vsans_for_attr_value(uint32_t session, uint32_t attr_id, uint32_t value_len,
                                                  const void *value, vsan_bitmap *bitmap)
{
    return run(
        session, VSAN_OP_FIND,
        [&](void **buf, uint32_t *len) {
            vsan_get_vsans_for_attr_value_build_mts(attr_id, value_len, value, bitmap, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_vsans_for_attr_value_parse_reply(attr_id, value_len, value, bitmap, p, n);
        });
}

// Two queries, intersected.  When the second fails the caller keeps the
// answer of the first.
extern "C" uint32_t vsan_get_active_fibre_channel_vsans(uint32_t session, vsan_bitmap *bitmap)
{
    vsan_bitmap fc;
    vsan::wire::clear_bitmap(bitmap);
    vsan::wire::clear_bitmap(&fc);

    uint32_t status =
        vsan_get_vsans_for_attr_value(session, VSAN_ATTR_STATE, sizeof kValueOne, kValueOne, bitmap);
    if (status != 0)
        return status;
    status = vsan_get_vsans_for_attr_value(session, VSAN_ATTR_MEDIA_TYPE, sizeof kValueOne, kValueOne, &fc);
    if (status != 0)
        return status;

    for (uint32_t i = 0; i < VSAN_BITMAP_BYTES; ++i)
        bitmap->bits[i] &= fc.bits[i];
    return 0;
}
