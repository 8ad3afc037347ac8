// Payloads of the VSAN lifecycle requests: create (110), remove (111),
// name to id (109) and state (108).
#include "requests/codec.hpp"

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
