// Plain port membership requests: one port's VSAN, the active membership
// of a list of ports, and setting one port's VSAN.
//
// Payloads of the plain port membership requests: read one port's VSAN
// (114), read the active membership of a list of ports (115), set one
// port's VSAN (118).
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstdlib>

#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::requests::status_word;
using vsan::wire::fit_u32;
using vsan::wire::reader;
using vsan::wire::writer;

namespace {

// Copies the count words at off into a new heap array; null for count 0
// (nothing to hand out) or when memory is exhausted.  The words are checked
// to lie in the payload once, as one span, so that the copy is a bare loop.
uint32_t *read_words(const reader &r, uint32_t off, uint32_t count, bool *no_memory) noexcept
{
    *no_memory = false;
    if (count == 0)
        return nullptr;
    const uint8_t *src = r.bytes(off, uint64_t{4} * count);
    auto *out = src ? vsan::alloc_array<uint32_t>(count) : nullptr;
    if (!out) {
        *no_memory = true; // (the caller checked the span: out of memory)
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++)
        out[i] = vsan::wire::load_be32(src + size_t{4} * i);
    return out;
}

} // namespace

extern "C" void *vsan_get_port_membership_build_mts(uint32_t port, uint32_t *, void **buf, uint32_t *len)
{
    return vsan::requests::word_payload(port, buf, len);
}

extern "C" uint32_t vsan_get_port_membership_parse_reply(uint32_t, uint32_t *vsan_id, const void *payload,
                                                         uint32_t size)
{
    return vsan::requests::status_and_word(payload, size, vsan_id);
}

extern "C" void *vsan_get_port_active_membership_build_mts(uint32_t **ports, uint32_t *port_count, uint32_t **,
                                                           uint32_t *, void **buf, uint32_t *len)
{
    uint32_t n = *port_count;
    uint8_t *p = start_payload(fit_u32(4 + uint64_t{4} * n), buf, len);
    if (!p)
        return nullptr;
    writer w(p, *len);
    w.u32(n);
    for (uint32_t i = 0; i < n; i++) // with n = 0 the array is not looked at
        w.u32((*ports)[i]);
    return p;
}

extern "C" uint32_t vsan_get_port_active_membership_parse_reply(uint32_t **ports, uint32_t *port_count,
                                                                uint32_t **second, uint32_t *second_count,
                                                                const void *payload, uint32_t size)
{
    *ports = nullptr;
    *second = nullptr;
    reader r(payload, size);
    if (auto stop = vsan::requests::unless_status_ok(r))
        return *stop;

    // p at 4, its p words at 8, q right after them, then q words.
    auto p = r.u32(4);
    if (!p)
        return VSAN_ERR_FAILURE;
    uint64_t q_off = 8 + uint64_t{4} * *p;
    auto q_at = fit_u32(q_off);
    auto q = q_at ? r.u32(*q_at) : std::nullopt;
    if (!q || !r.has(*q_at + 4, uint64_t{4} * *q))
        return VSAN_ERR_FAILURE;

    bool no_memory = false;
    uint32_t *first = read_words(r, 8, *p, &no_memory);
    uint32_t *rest = no_memory ? nullptr : read_words(r, *q_at + 4, *q, &no_memory);
    if (no_memory) {
        std::free(first);
        *port_count = 0;
        *second_count = 0;
        return VSAN_ERR_FAILURE;
    }
    *port_count = *p;
    *ports = first;
    *second_count = *q;
    *second = rest;
    return 0;
}

extern "C" void vsan_update_port_membership_build_mts(vsan_port_id port, uint32_t vsan_id, void **buf,
                                                      uint32_t *len)
{
    uint8_t *p = start_payload(12u, buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.bytes(port.bytes, sizeof port.bytes);
    w.u32(vsan_id);
}

extern "C" uint32_t vsan_update_port_membership_parse_reply(vsan_port_id, uint32_t, const void *payload,
                                                            uint32_t size)
{
    return status_word(payload, size);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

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
