// Port trunking membership requests: a port's trunking VSANs, its active
// trunking VSANs, and setting its trunking VSANs.
//
// Payloads of the port trunking membership requests: read a port's
// trunking VSANs (116), read its active trunking VSANs together with the
// port value the manager hands back (117), set its trunking VSANs (119).
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::requests::word_payload;
using vsan::requests::status_word;
using vsan::wire::clear_bitmap;
using vsan::wire::read_bitmap;
using vsan::wire::reader;
using vsan::wire::writer;

extern "C" void *vsan_get_port_trunking_membership_build_mts(uint32_t port, vsan_bitmap *, void **buf,
                                                             uint32_t *len)
{
    return word_payload(port, buf, len);
}

extern "C" uint32_t vsan_get_port_trunking_membership_parse_reply(uint32_t, vsan_bitmap *vsans,
                                                                  const void *payload, uint32_t size)
{
    clear_bitmap(vsans); // empty after every failure below
    reader r(payload, size);
    auto status = r.u32(0);
    auto bitmap_len = r.u32(4);
    if (!status || !bitmap_len || *bitmap_len != VSAN_BITMAP_BYTES)
        return VSAN_ERR_FAILURE;
    if (!read_bitmap(r, 8, vsans))
        return VSAN_ERR_FAILURE;
    return *status; // the bitmap is handed out whatever the status
}

extern "C" void *vsan_get_port_active_trunking_membership_build_mts(uint32_t *port, vsan_bitmap *, void **buf,
                                                                    uint32_t *len)
{
    return word_payload(*port, buf, len);
}

extern "C" uint32_t vsan_get_port_active_trunking_membership_parse_reply(uint32_t *port, vsan_bitmap *vsans,
                                                                         const void *payload, uint32_t size)
{
    clear_bitmap(vsans);
    reader r(payload, size);
    auto port_word = r.u32(0);
    auto status = r.u32(4);
    auto bitmap_len = r.u32(8);
    if (!port_word || !status || !bitmap_len)
        return VSAN_ERR_FAILURE;
    *port = *port_word; // handed back before the length and status are looked at
    if (*bitmap_len != VSAN_BITMAP_BYTES || !read_bitmap(r, 12, vsans))
        return VSAN_ERR_FAILURE;
    return *status;
}

extern "C" void vsan_update_port_trunking_membership_build_mts(vsan_port_id port, uint32_t trunking_arg,
                                                               const vsan_bitmap *vsans, void **buf,
                                                               uint32_t *len)
{
    // A length word above 512 names bytes the bitmap does not have: refused.
    uint32_t bitmap_len = vsans->len;
    if (bitmap_len > VSAN_BITMAP_BYTES) {
        *buf = nullptr;
        *len = 0;
        return;
    }
    uint8_t *p = start_payload(16 + bitmap_len, buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.bytes(port.bytes, sizeof port.bytes);
    w.u32(trunking_arg);
    w.u32(bitmap_len);
    w.bytes(vsans->bits, bitmap_len);
}

extern "C" uint32_t vsan_update_port_trunking_membership_parse_reply(vsan_port_id, uint32_t,
                                                                     const vsan_bitmap *, const void *payload,
                                                                     uint32_t size)
{
    return status_word(payload, size);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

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
