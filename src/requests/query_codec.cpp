// VSAN-by-attribute queries: the VSANs whose attribute has a given value,
// and the VSANs that are both active and of Fibre Channel media.
//
// Payloads of the VSAN-by-attribute query (107), its advanced reply form
// with an attribute after the bitmap, and the cursor walk over the
// attribute records of a bulk reply.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstdint>

#include "requests/codec.hpp"
#include "requests/driver.hpp"
#include "wire/bitmap.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::wire::clear_bitmap;
using vsan::wire::read_bitmap;
using vsan::wire::read_tlv;
using vsan::wire::reader;
using vsan::wire::tlv;
using vsan::wire::tlv_size;
using vsan::wire::writer;

namespace {

constexpr uint32_t kBitmapLenOff = 4;
constexpr uint32_t kBitmapOff = 8;
constexpr uint32_t kReplySize = kBitmapOff + VSAN_BITMAP_BYTES; // 520: the attribute of the advanced form
constexpr uint32_t kBulkFirst = 8;
constexpr uint32_t kCursorStart = 0xFFFFFFFFu;
constexpr uint32_t kNoCapacity = 0xFFFFFFFFu; // the callers of the plain decoders size their buffers

// Checks the body common to both 107 forms: at least 8 bytes, a bitmap
// length of exactly 512 (looked at before the status), and the whole
// bitmap present.
bool bitmap_body_ok(const reader &r) noexcept
{
    auto bitmap_len = r.u32(kBitmapLenOff);
    return bitmap_len && *bitmap_len == VSAN_BITMAP_BYTES && r.has(kBitmapOff, VSAN_BITMAP_BYTES);
}

// The advanced 107 reply.  The bitmap is emptied before anything is
// checked, so that every failure leaves it empty; the attribute id, the
// length and the value are written only for a well-formed reply, and the
// value only when it fits in capacity bytes (the length is handed back
// either way).
uint32_t parse_advanced(uint32_t *attr_id, uint32_t *value_len, void *value, uint32_t capacity,
                        vsan_bitmap *bitmap, const void *payload, uint32_t size) noexcept
{
    clear_bitmap(bitmap);
    reader r(payload, size);
    if (!bitmap_body_ok(r))
        return VSAN_ERR_FAILURE;
    std::optional<tlv> attr = read_tlv(r, kReplySize);
    if (!attr)
        return VSAN_ERR_FAILURE;
    *value_len = attr->len;
    if (attr->len > capacity)
        return VSAN_ERR_FAILURE;
    read_bitmap(r, kBitmapOff, bitmap);
    *attr_id = attr->id;
    r.copy(attr->value_off, attr->len, value);
    return *r.u32(0);
}

// One step of the bulk walk.  Nothing is written on a failure; a value
// that does not fit in capacity bytes hands back only its length and
// leaves the cursor where it was.  Inlined into both entry points: a caller
// makes one call per record, and a second call level, with two arguments
// passed on the stack, was a third of a record's time.
[[gnu::always_inline]] inline uint32_t parse_bulk(uint32_t *cursor, uint32_t *head, uint32_t *attr_id, uint32_t *value_len, void *value,
                    uint32_t capacity, const void *payload, uint32_t size) noexcept
{
    reader r(payload, size);
    auto head_word = r.u32(0);
    auto status = r.u32(4);
    if (!head_word || !status)
        return VSAN_ERR_FAILURE;
    if (*status != 0)
        return *status;

    uint32_t at = *cursor == kCursorStart ? kBulkFirst : *cursor;
    if (at >= size) {
        *cursor = kCursorStart; // no record left
        return 0;
    }
    std::optional<tlv> rec = read_tlv(r, at);
    if (!rec)
        return VSAN_ERR_FAILURE;
    *value_len = rec->len;
    if (rec->len > capacity)
        return VSAN_ERR_FAILURE;
    *head = *head_word;
    *attr_id = rec->id;
    r.copy(rec->value_off, rec->len, value);
    *cursor = rec->next;
    return 0;
}

} // namespace

extern "C" void vsan_get_vsans_for_attr_value_build_mts(uint32_t attr_id, uint32_t value_len, const void *value,
                                                        const vsan_bitmap *, void **buf, uint32_t *len)
{
    uint8_t *p = start_payload(tlv_size(value_len), buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.u32(attr_id);
    w.u32(value_len);
    w.bytes(value, value_len);
}

extern "C" uint32_t vsan_get_vsans_for_attr_value_parse_reply(uint32_t, uint32_t, const void *,
                                                              vsan_bitmap *bitmap, const void *payload,
                                                              uint32_t size)
{
    // A good reply overwrites the whole bitmap: it is emptied only when the
    // reply is refused, which leaves the same bitmap behind as emptying it
    // first would, at half the stores.
    reader r(payload, size);
    if (!bitmap_body_ok(r)) {
        clear_bitmap(bitmap);
        return VSAN_ERR_FAILURE;
    }
    read_bitmap(r, kBitmapOff, bitmap);
    return *r.u32(0);
}

extern "C" uint32_t vsan_get_vsans_for_attr_value_parse_reply_advanced(uint32_t *attr_id, uint32_t *value_len,
                                                                       void *value, vsan_bitmap *bitmap,
                                                                       const void *payload, uint32_t size)
{
    return parse_advanced(attr_id, value_len, value, kNoCapacity, bitmap, payload, size);
}

extern "C" uint32_t vsan_get_vsans_for_attr_value_parse_reply_advanced_bounded(
    uint32_t *attr_id, uint32_t *value_len, void *value, uint32_t capacity, vsan_bitmap *bitmap,
    const void *payload, uint32_t size)
{
    return parse_advanced(attr_id, value_len, value, capacity, bitmap, payload, size);
}

extern "C" uint32_t vsan_get_attr_value_bulk_parse_reply(uint32_t *cursor, uint32_t *head, uint32_t *attr_id,
                                                         uint32_t *value_len, void *value,
                                                         const void *payload, uint32_t size)
{
    return parse_bulk(cursor, head, attr_id, value_len, value, kNoCapacity, payload, size);
}

extern "C" uint32_t vsan_get_attr_value_bulk_parse_reply_bounded(uint32_t *cursor, uint32_t *head,
                                                                 uint32_t *attr_id, uint32_t *value_len,
                                                                 void *value, uint32_t capacity,
                                                                 const void *payload, uint32_t size)
{
    return parse_bulk(cursor, head, attr_id, value_len, value, capacity, payload, size);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

namespace {

// The library's own 4-byte attribute value 1, big-endian, shared by
// VSAN_STATE_ACTIVE and VSAN_MEDIA_FC.
constexpr uint8_t kValueOne[4] = {0, 0, 0, 1};
static_assert(VSAN_STATE_ACTIVE == 1 && VSAN_MEDIA_FC == 1, "both queries ask for the value 1");
} // namespace

extern "C" uint32_t vsan_get_vsans_for_attr_value(uint32_t session, uint32_t attr_id, uint32_t value_len,
                                                  const void *value, vsan_bitmap *bitmap)
{
    return run(
        session, VSAN_OP_FIND,
        [&](void **buf, uint32_t *len) {
            vsan_get_vsans_for_attr_value_build_mts(attr_id, value_len, value, bitmap, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_get_vsans_for_attr_value_parse_reply(attr_id, value_len, value, bitmap, p, n);
        });
}

// Two queries, intersected.  When the second fails the caller keeps the
// answer of the first.
extern "C" uint32_t vsan_get_active_fibre_channel_vsans(uint32_t session, vsan_bitmap *bitmap)
{
    vsan_bitmap fc;
    vsan::wire::clear_bitmap(bitmap);
    vsan::wire::clear_bitmap(&fc);

    uint32_t status =
        vsan_get_vsans_for_attr_value(session, VSAN_ATTR_STATE, sizeof kValueOne, kValueOne, bitmap);
    if (status != 0)
        return status;
    status = vsan_get_vsans_for_attr_value(session, VSAN_ATTR_MEDIA_TYPE, sizeof kValueOne, kValueOne, &fc);
    if (status != 0)
        return status;

    for (uint32_t i = 0; i < VSAN_BITMAP_BYTES; ++i)
        bitmap->bits[i] &= fc.bits[i];
    return 0;
}
