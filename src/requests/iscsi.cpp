// iSCSI device VSAN lists: read and replace the VSANs of a device.
#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

// name is both input and output: "disk1" goes out as 6 bytes, and the decoder overwrites it only
// with a name of at most 5 characters plus NUL.
extern "C" uint32_t vsan_get_iscsidevice_vsan_list(uint32_t session, char *name, vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_ISCSI_GET,
        [&](void **buf, uint32_t *len) { vsan_get_iscsidevice_vsan_list_build_mts(name, vsans, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_get_iscsidevice_vsan_list_parse_reply(name, vsans, p, n); });
}

extern "C" uint32_t vsan_set_iscsidevice_vsan_list(uint32_t session, const char *name, uint32_t list_word,
                                                   const vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_ISCSI_SET,
        [&](void **buf, uint32_t *len) {
            // A vsans->len above 512 leaves buf null, so run returns VSAN_ERR_FAILURE without
            // sending; a 5-character name with all 512 bitmap bytes takes 526.
            vsan_set_iscsidevice_vsan_list_build_mts(name, list_word, vsans, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_set_iscsidevice_vsan_list_parse_reply(name, list_word, vsans, p, n);
        });
}
