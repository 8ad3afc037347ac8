// VSAN lifecycle requests: create, remove, name to id, state.
//
// Payloads of the VSAN lifecycle requests: create (110), remove (111),
// name to id (109) and state (108).
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstdlib>

#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::name_len;
using vsan::requests::start_payload;
using vsan::requests::word_payload;
using vsan::requests::status_word;
using vsan::wire::fit_u32;
using vsan::wire::reader;
using vsan::wire::writer;

extern "C" uint32_t vsan_create_build_mts(uint32_t vsan_id, const char *name, uint32_t create_arg,
                                          void **buf, uint32_t *len)
{
    uint64_t n = name_len(name);
    // Three words take 12 bytes and the NUL one more: a name of 8 characters makes a payload of
    // 21. A sum beyond 32 bits yields a null buffer.
    uint8_t *p = start_payload(fit_u32(n + 13), buf, len);
    if (!p)
        return VSAN_ERR_FAILURE;
    writer w(p, *len);
    w.u32(vsan_id);
    w.u32(create_arg);
    // The length word leaves out the NUL that is sent after the name: 8 here means 9 bytes follow.
    // The casts lose nothing, since n + 13 has already fitted in 32 bits.
    w.u32(static_cast<uint32_t>(n));
    w.bytes(name, static_cast<uint32_t>(n + 1));
    return 0;
}

extern "C" uint32_t vsan_create_parse_reply(uint32_t, const char *, uint32_t, const void *payload,
                                            uint32_t size)
{
    return status_word(payload, size);
}

extern "C" void *vsan_remove_build_mts(uint32_t vsan_id, void **buf, uint32_t *len)
{
    return word_payload(vsan_id, buf, len);
}

extern "C" uint32_t vsan_remove_parse_reply(uint32_t, const void *payload, uint32_t size)
{
    return status_word(payload, size);
}

extern "C" uint32_t vsan_name_to_id_build_mts(const char *name, uint32_t *, void **buf, uint32_t *len)
{
    uint64_t n = name_len(name);
    // One length word plus the NUL: "abc" gives 3 + 5 = 8 bytes.
    uint8_t *p = start_payload(fit_u32(n + 5), buf, len);
    if (!p)
        return VSAN_ERR_FAILURE;
    writer w(p, *len);
    w.u32(static_cast<uint32_t>(n));
    w.bytes(name, static_cast<uint32_t>(n + 1));
    return 0;
}

// *vsan_id is stored even under a nonzero status, so it counts as an answer only when the result
// is 0. A reply below 8 bytes stores nothing.
extern "C" uint32_t vsan_name_to_id_parse_reply(const char *, uint32_t *vsan_id, const void *payload,
                                                uint32_t size)
{
    return vsan::requests::status_and_word(payload, size, vsan_id);
}

extern "C" uint32_t is_vsan_active_build_mts(uint32_t vsan_id, void **buf, uint32_t *len)
{
    return word_payload(vsan_id, buf, len) ? 0 : VSAN_ERR_FAILURE;
}

// The first word is returned unjudged: is_vsan_active passes it on as its result, while
// get_vsan_state stores it in *state.
extern "C" uint32_t is_vsan_active_parse_reply(uint32_t, const void *payload, uint32_t size)
{
    return status_word(payload, size);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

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
