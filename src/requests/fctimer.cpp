// Per-VSAN FC timer values: one request that fills the caller's record in
// place.
#include <cstdint>

#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

extern "C" uint32_t vsan_get_per_vsan_fctimer_values(uint32_t session, vsan_fctimer_values *values)
{
    return run(
        session, VSAN_OP_FCTIMER,
        [&](void **buf, uint32_t *len) { vsan_get_per_vsan_fctimer_values_build_mts(values, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_get_per_vsan_fctimer_values_parse_reply(values, p, n); });
}
