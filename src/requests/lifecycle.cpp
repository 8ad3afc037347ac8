// VSAN lifecycle requests: create, remove, name to id, state.
#include <cstdlib>

#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

extern "C" uint32_t vsan_create(uint32_t session, uint32_t vsan_id, const char *name, uint32_t create_arg)
{
    return run(
        session, VSAN_OP_CREATE,
        [&](void **buf, uint32_t *len) { vsan_create_build_mts(vsan_id, name, create_arg, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_create_parse_reply(vsan_id, name, create_arg, p, n); });
}

extern "C" uint32_t vsan_remove(uint32_t session, uint32_t vsan_id)
{
    return run(
        session, VSAN_OP_REMOVE, [&](void **buf, uint32_t *len) { vsan_remove_build_mts(vsan_id, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_remove_parse_reply(vsan_id, p, n); });
}

extern "C" uint32_t vsan_name_to_id(uint32_t session, const char *name, uint32_t *vsan_id)
{
    return run(
        session, VSAN_OP_NAME_TO_ID,
        [&](void **buf, uint32_t *len) { vsan_name_to_id_build_mts(name, vsan_id, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_name_to_id_parse_reply(name, vsan_id, p, n); });
}

extern "C" uint32_t is_vsan_active(uint32_t session, uint32_t vsan_id)
{
    return run(
        session, VSAN_OP_STATE, [&](void **buf, uint32_t *len) { is_vsan_active_build_mts(vsan_id, buf, len); },
        [&](const void *p, uint32_t n) { return is_vsan_active_parse_reply(vsan_id, p, n); });
}

// Deviates from the driver pattern: the request buffer lives until the
// reply is decoded and released, and the decoder's result (the state word,
// or VSAN_ERR_FAILURE for a short reply) goes to *state while the function
// itself returns 0.
extern "C" uint32_t get_vsan_state(uint32_t session, uint32_t vsan_id, uint32_t *state)
{
    void *buf = nullptr;
    uint32_t len = 0;
    is_vsan_active_build_mts(vsan_id, &buf, &len);
    if (!buf)
        return VSAN_ERR_FAILURE;

    mts_msg reply{};
    uint32_t status = vsan_mts_msg_send_recv(session, buf, len, &reply, VSAN_OP_STATE);
    if (status != 0) {
        std::free(buf);
        return status;
    }
    *state = is_vsan_active_parse_reply(vsan_id, mts_payload_get(&reply), mts_payload_size(&reply));
    int dropped = mts_drop(session, &reply);
    std::free(buf);
    return dropped == -1 ? VSAN_ERR_TRANSPORT : 0;
}
