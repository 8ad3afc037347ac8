// iSCSI device VSAN lists: read and replace the VSANs of a device.
//
// Payloads of the iSCSI device VSAN lists: read a device's list (141), set
// it (142), the default membership, and the list-changed notification,
// which has the layout of the set request.  A device name travels as its
// bytes and NUL with no length word, so the words after it stand unaligned.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstring>

#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::name_len;
using vsan::requests::start_payload_keep_len;
using vsan::requests::status_word;
using vsan::wire::clear_bitmap;
using vsan::wire::fit_u32;
using vsan::wire::read_bitmap;
using vsan::wire::reader;
using vsan::wire::writer;

namespace {
constexpr uint32_t kReplyNameOff = 8 + VSAN_BITMAP_BYTES; // after status, length word, bitmap
} // namespace

extern "C" void vsan_get_iscsidevice_vsan_list_build_mts(const char *name, const vsan_bitmap *, void **buf,
                                                         uint32_t *len)
{
    uint64_t n = name_len(name);
    uint8_t *p = start_payload_keep_len(fit_u32(n + 1), buf, len);
    if (p)
        writer(p, *len).bytes(name, *len);
}

extern "C" uint32_t vsan_get_iscsidevice_vsan_list_parse_reply(char *name, vsan_bitmap *vsans,
                                                               const void *payload, uint32_t size)
{
    reader r(payload, size);
    if (auto stop = vsan::requests::unless_status_ok(r))
        return *stop; // bitmap and name are not looked at
    clear_bitmap(vsans);
    auto bitmap_len = r.u32(4);
    if (!bitmap_len || *bitmap_len != VSAN_BITMAP_BYTES || !r.has(8, VSAN_BITMAP_BYTES))
        return VSAN_ERR_FAILURE;
    // The caller's buffer holds the name that was sent and its NUL: the
    // reply's name must end within the payload and within that room.
    auto reply_name_len = r.text_len(kReplyNameOff, name_len(name) + 1);
    if (!reply_name_len)
        return VSAN_ERR_FAILURE;
    read_bitmap(r, 8, vsans);
    r.copy(kReplyNameOff, uint64_t{*reply_name_len} + 1, name);
    return 0;
}

extern "C" void vsan_set_iscsidevice_vsan_list_build_mts(const char *name, uint32_t list_word,
                                                         const vsan_bitmap *vsans, void **buf, uint32_t *len)
{
    // A length word above 512 names bytes the bitmap does not have: refused.
    uint32_t bitmap_len = vsans->len;
    if (bitmap_len > VSAN_BITMAP_BYTES) {
        *buf = nullptr;
        *len = 0;
        return;
    }
    uint64_t n = name_len(name);
    uint8_t *p = start_payload_keep_len(fit_u32(n + 9 + bitmap_len), buf, len);
    if (!p)
        return;
    writer w(p, *len);
    w.bytes(name, static_cast<uint32_t>(n + 1));
    w.u32(list_word);
    w.u32(bitmap_len);
    w.bytes(vsans->bits, bitmap_len);
}

extern "C" uint32_t vsan_set_iscsidevice_vsan_list_parse_reply(const char *, uint32_t, const vsan_bitmap *,
                                                               const void *payload, uint32_t size)
{
    return status_word(payload, size);
}

extern "C" uint32_t vsan_get_iscsi_default_vsan_membership(vsan_bitmap *vsans)
{
    clear_bitmap(vsans);
    vsans->bits[0] = 0x40; // VSAN 1
    return 0;
}

extern "C" void parse_iscsi_vsan_list_changed_notification(const void *payload, uint32_t size,
                                                           char **name, uint32_t *list_word,
                                                           vsan_bitmap *vsans)
{
    *name = nullptr;
    reader r(payload, size);
    auto n = r.text_len(0);
    if (!n)
        return; // no terminated name: nothing else is trusted
    // Like strchr, a pointer into the caller's read-only message.
    *name = static_cast<char *>(const_cast<void *>(payload));

    uint64_t word_off = uint64_t{*n} + 1;
    auto word = r.u32(static_cast<uint32_t>(word_off)); // word_off <= size here
    if (!word)
        return;
    *list_word = *word;

    // The message's own length word is skipped; the caller's length word
    // says how many bytes to take, and they are taken all or not at all.
    uint32_t take = vsans->len < VSAN_BITMAP_BYTES ? vsans->len : VSAN_BITMAP_BYTES;
    auto bits_off = fit_u32(word_off + 8);
    if (take != 0 && bits_off)
        r.copy(*bits_off, take, vsans->bits);
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

extern "C" uint32_t vsan_get_iscsidevice_vsan_list(uint32_t session, char *name, vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_ISCSI_GET,
        [&](void **buf, uint32_t *len) { vsan_get_iscsidevice_vsan_list_build_mts(name, vsans, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_get_iscsidevice_vsan_list_parse_reply(name, vsans, p, n); });
}

extern "C" uint32_t vsan_set_iscsidevice_vsan_list(uint32_t session, const char *name, uint32_t list_word,
                                                   const vsan_bitmap *vsans)
{
    return run(
        session, VSAN_OP_ISCSI_SET,
        [&](void **buf, uint32_t *len) {
            vsan_set_iscsidevice_vsan_list_build_mts(name, list_word, vsans, buf, len);
        },
        [&](const void *p, uint32_t n) {
            return vsan_set_iscsidevice_vsan_list_parse_reply(name, list_word, vsans, p, n);
        });
}
