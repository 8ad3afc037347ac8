// Per-VSAN membership listings: the plain and the trunking members of one
// VSAN.
#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

extern "C" uint32_t vsan_get_per_vsan_membership_info(uint32_t session, uint32_t vsan_id, void **entries,
                                                      uint32_t *count)
{
    // Both lambdas capture by reference, which holds because run calls them before it returns; the
    // decoder runs only after the exchange gives 0.
    return run(
        session, VSAN_OP_MEMBERS,
        [&](void **buf, uint32_t *len) {
            vsan_get_per_vsan_membership_info_build_mts(vsan_id, entries, count, buf, len);
        },
        [&](const void *p, uint32_t n) {
            // run releases the reply right after this call, so nothing left in *entries may point
            // into p.
            return vsan_get_per_vsan_membership_info_parse_reply(vsan_id, entries, count, p, n);
        });
}

extern "C" uint32_t vsan_get_per_vsan_trunking_membership_info(uint32_t session, uint32_t vsan_id,
                                                               void **entries, uint32_t *count)
{
    // Opcode, builder and decoder must stay matched; a failed release of the reply replaces even a
    // decoder result of 0 with VSAN_ERR_TRANSPORT.
    return run(
        session, VSAN_OP_TRUNK_MEMBERS,
        [&](void **buf, uint32_t *len) {
            vsan_get_per_vsan_trunking_membership_info_build_mts(vsan_id, entries, count, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_per_vsan_trunking_membership_info_parse_reply(vsan_id, entries, count, p, n);
        });
}
