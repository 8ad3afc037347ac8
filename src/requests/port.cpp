// Plain port membership requests: one port's VSAN, the active membership
// of a list of ports, and setting one port's VSAN.
#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

extern "C" uint32_t vsan_get_port_membership(uint32_t session, uint32_t port, uint32_t *vsan_id)
{
    return run(
        session, VSAN_OP_PORT,
        [&](void **buf, uint32_t *len) { vsan_get_port_membership_build_mts(port, vsan_id, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_get_port_membership_parse_reply(port, vsan_id, p, n); });
}

extern "C" uint32_t vsan_get_port_active_membership(uint32_t session, uint32_t **ports, uint32_t *port_count,
                                                    uint32_t **second, uint32_t *second_count)
{
    return run(
        session, VSAN_OP_PORT_ACTIVE,
        [&](void **buf, uint32_t *len) {
            vsan_get_port_active_membership_build_mts(ports, port_count, second, second_count, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_port_active_membership_parse_reply(ports, port_count, second, second_count, p, n);
        });
}

extern "C" uint32_t vsan_update_port_membership(uint32_t session, vsan_port_id port, uint32_t vsan_id)
{
    return run(
        session, VSAN_OP_PORT_UPDATE,
        [&](void **buf, uint32_t *len) { vsan_update_port_membership_build_mts(port, vsan_id, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_update_port_membership_parse_reply(port, vsan_id, p, n); });
}
