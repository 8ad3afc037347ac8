/*
 * Turns a shape into one library call and checks the answer against the seeded VSAN.
 */
#include "shapes.hpp"

#include "vsan.h"

namespace bench {

bool library_request(uint32_t session, const shape &s)
{
    switch (s.kind) {
    case request_kind::name_to_id: {
        uint32_t id = 0;
        return vsan_name_to_id(session, kVsanName, &id) == 0 && id == kVsanId;
    }
    case request_kind::is_vsan_active:
        return is_vsan_active(session, kVsanId) == VSAN_STATE_ACTIVE;
    case request_kind::query_107: {
        static const uint8_t active[4] = {0, 0, 0, VSAN_STATE_ACTIVE};
        vsan_bitmap bitmap;
        // Bit 0 is the top bit of byte 0, so VSAN 10 is mask 0x20 in byte 1.
        return vsan_get_vsans_for_attr_value(session, VSAN_ATTR_STATE, 4, active, &bitmap) == 0 &&
               (bitmap.bits[kVsanId / 8] & (0x80u >> (kVsanId % 8))) != 0;
    }
    }
    return false;
}

} // namespace bench
