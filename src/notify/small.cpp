// The VSAN-deleted and FC-timer notifications.  Both hand the manager's
// words over without giving them a meaning; nothing is written unless the
// message is long enough and well formed.
#include "vsan.h"
#include "wire/be.hpp"

using vsan::wire::reader;

namespace {

constexpr uint32_t deleted_size = 12;
constexpr uint32_t fctimer_size = 24;
constexpr uint32_t timer_unset = 0xFFFFFFFFu;

} // namespace

extern "C" uint32_t vsan_deleted_get_info(const void *payload, uint32_t size, uint32_t *word1, uint32_t *word2,
                                          uint32_t *word3)
{
    reader r(payload, size);
    if (r.size() < deleted_size)
        return VSAN_ERR_FAILURE;
    *word1 = *r.u32(0);
    *word2 = *r.u32(4);
    *word3 = *r.u32(8);
    return 0;
}

extern "C" uint32_t vsan_fctimer_get_info(const void *payload, uint32_t size, uint32_t *flag)
{
    reader r(payload, size);
    // The size comes first: no byte is read from a message that is short.
    if (r.size() < fctimer_size || *r.u32(0) != 0)
        return VSAN_ERR_FAILURE;
    *flag = *r.u32(4) != timer_unset ? 1u : 0u;
    return 0;
}
