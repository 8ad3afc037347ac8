// Port trunking membership requests: a port's trunking VSANs, its active
// trunking VSANs, and setting its trunking VSANs.
#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

extern "C" uint32_t vsan_get_port_trunking_membership(uint32_t session, uint32_t port, vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_TRUNK,
        [&](void **buf, uint32_t *len) { vsan_get_port_trunking_membership_build_mts(port, vsans, buf, len); },
        [&](const void *p, uint32_t n) {
            return vsan_get_port_trunking_membership_parse_reply(port, vsans, p, n);
        });
}

extern "C" uint32_t vsan_get_port_active_trunking_membership(uint32_t session, uint32_t *port,
                                                             vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_TRUNK_ACTIVE,
        [&](void **buf, uint32_t *len) {
            vsan_get_port_active_trunking_membership_build_mts(port, vsans, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_port_active_trunking_membership_parse_reply(port, vsans, p, n);
        });
}

extern "C" uint32_t vsan_update_port_trunking_membership(uint32_t session, vsan_port_id port,
                                                         uint32_t trunking_arg, const vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_TRUNK_UPDATE,
        [&](void **buf, uint32_t *len) {
            vsan_update_port_trunking_membership_build_mts(port, trunking_arg, vsans, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_update_port_trunking_membership_parse_reply(port, trunking_arg, vsans, p, n);
        });
}
