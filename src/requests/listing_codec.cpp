// Per-VSAN membership listings: the plain and the trunking members of one
// VSAN.
//
// Payloads of the per-VSAN membership listings, plain (120) and trunking
// (121), which are one request under two opcodes; and the port-list codec,
// which turns a vsan_port_list into its payload form and back.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstring>

#include "requests/codec.hpp"
#include "requests/driver.hpp"
#include "vsan_platform.h"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::requests::start_payload_keep_len;
using vsan::wire::fit_u32;
using vsan::wire::reader;
using vsan::wire::writer;

namespace {

constexpr uint32_t kEntryBytes = 8;      // one membership entry
constexpr uint32_t kPortEntryBytes = 12; // if_index and 8 data bytes

void *listing_build(uint32_t vsan_id, void **buf, uint32_t *len) noexcept
{
    return vsan::requests::word_payload(vsan_id, buf, len);
}

uint32_t listing_parse(void **entries, uint32_t *count, const void *payload, uint32_t size) noexcept
{
    *entries = nullptr;
    reader r(payload, size);
    auto status = r.u32(0);
    auto n = r.u32(4);
    if (!status || !n)
        return VSAN_ERR_FAILURE;
    if (*status != 0)
        return *status;
    *count = *n;
    uint64_t bytes = uint64_t{kEntryBytes} * *n;
    const uint8_t *src = r.bytes(8, bytes);
    if (!src)
        return VSAN_ERR_FAILURE; // the count stays as the reply gave it
    if (bytes == 0)
        return 0; // an empty listing: no array
    void *array = vsan::heap_copy(src, bytes);
    if (!array) {
        *count = 0;
        return VSAN_ERR_FAILURE;
    }
    *entries = array;
    return 0;
}

} // namespace

extern "C" void *vsan_get_per_vsan_membership_info_build_mts(uint32_t vsan_id, void **, uint32_t *, void **buf,
                                                             uint32_t *len)
{
    return listing_build(vsan_id, buf, len);
}

extern "C" uint32_t vsan_get_per_vsan_membership_info_parse_reply(uint32_t, void **entries, uint32_t *count,
                                                                  const void *payload, uint32_t size)
{
    return listing_parse(entries, count, payload, size);
}

extern "C" void *vsan_get_per_vsan_trunking_membership_info_build_mts(uint32_t vsan_id, void **, uint32_t *,
                                                                      void **buf, uint32_t *len)
{
    return listing_build(vsan_id, buf, len);
}

extern "C" uint32_t vsan_get_per_vsan_trunking_membership_info_parse_reply(uint32_t, void **entries,
                                                                           uint32_t *count,
                                                                           const void *payload, uint32_t size)
{
    return listing_parse(entries, count, payload, size);
}

// The count travels big-endian; each if_index travels as the word that the
// platform's hton_if_index returns, stored as it stands, since that word
// already is the index's payload form.  The data bytes are carried as they are.
extern "C" void vsan_get_port_list_membership_build_mts(const vsan_port_list *record, void **buf,
                                                        uint32_t *len)
{
    uint32_t count = record->count;
    uint8_t *p = start_payload_keep_len(fit_u32(4 + uint64_t{kPortEntryBytes} * count), buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.u32(count);
    for (uint32_t i = 0; i < count; i++) {
        const vsan_port_list_entry &e = record->entries[i];
        uint32_t wire_index = hton_if_index(e.if_index);
        w.bytes(&wire_index, sizeof wire_index);
        w.bytes(e.data, sizeof e.data);
    }
}

// The record handed out is a copy of the whole block, count and if_index
// words turned back into host form.  A block too short for its count, or
// for the count itself, hands out no record.
extern "C" void vsan_get_port_list_membership_parse_reply(vsan_port_list **record, const void *payload,
                                                          uint32_t size)
{
    *record = nullptr;
    reader r(payload, size);
    auto count = r.u32(0);
    if (!count || *count > (size - 4) / kPortEntryBytes)
        return;
    auto *out = static_cast<vsan_port_list *>(vsan::alloc_bytes(size));
    if (!out)
        return;
    r.copy(0, size, out);
    out->count = *count;
    for (uint32_t i = 0; i < *count; i++) {
        uint32_t wire_index = 0;
        r.copy(4 + kPortEntryBytes * i, sizeof wire_index, &wire_index);
        out->entries[i].if_index = ntoh_if_index(wire_index);
    }
    *record = out;
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

extern "C" uint32_t vsan_get_per_vsan_membership_info(uint32_t session, uint32_t vsan_id, void **entries,
                                                      uint32_t *count)
{
    return run(
        session, VSAN_OP_MEMBERS,
        [&](void **buf, uint32_t *len) {
            vsan_get_per_vsan_membership_info_build_mts(vsan_id, entries, count, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_per_vsan_membership_info_parse_reply(vsan_id, entries, count, p, n);
        });
}

extern "C" uint32_t vsan_get_per_vsan_trunking_membership_info(uint32_t session, uint32_t vsan_id,
                                                               void **entries, uint32_t *count)
{
    return run(
        session, VSAN_OP_TRUNK_MEMBERS,
        [&](void **buf, uint32_t *len) {
            vsan_get_per_vsan_trunking_membership_info_build_mts(vsan_id, entries, count, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_per_vsan_trunking_membership_info_parse_reply(vsan_id, entries, count, p, n);
        });
}
