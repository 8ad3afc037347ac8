// The iSCSI device list reply (141), which copies a device name back into
// the caller's buffer of the name it sent, and the list-changed
// notification, which points into the message and copies as many bitmap
// bytes as the caller's length word says.
//
// Input: selector byte; for 141 a name length byte and the name (a NUL
// ends it early); for the notification a length word for the caller's
// bitmap; then the payload.
#include <cstring>
#include <string>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

using fuzz::guarded;
using fuzz::out;

void device_list(const std::string &sent, const fuzz::payload &pl)
{
    guarded name(sent.size() + 1); // the caller's buffer holds the sent name and its NUL
    std::memcpy(name.bytes(), sent.c_str(), sent.size() + 1);
    std::vector<uint8_t> before(name.bytes(), name.bytes() + name.size());
    out<vsan_bitmap> bm;
    uint32_t st = vsan_get_iscsidevice_vsan_list_parse_reply(reinterpret_cast<char *>(name.bytes()), bm.get(),
                                                             pl.data(), pl.size());
    bool name_kept = std::memcmp(name.bytes(), before.data(), before.size()) == 0;
    if (!pl.has(0, 4) || pl.word(0) != 0) {
        FUZZ_CHECK(st == (pl.has(0, 4) ? pl.word(0) : VSAN_ERR_FAILURE));
        FUZZ_CHECK(bm.untouched() && name_kept);
        return;
    }
    FUZZ_CHECK(bm->len == VSAN_BITMAP_BYTES);
    // The reply's name must end, with its NUL, within the payload and the buffer.
    const void *nul = nullptr;
    if (pl.has(520, 0) && pl.size() > 520) {
        size_t span = pl.size() - 520;
        if (span > name.size())
            span = name.size();
        nul = std::memchr(pl.data() + 520, 0, span);
    }
    bool ok = pl.has(0, 8) && pl.word(4) == VSAN_BITMAP_BYTES && pl.has(8, VSAN_BITMAP_BYTES) && nul;
    if (!ok) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && name_kept);
        for (uint8_t b : bm->bits)
            FUZZ_CHECK(b == 0);
        return;
    }
    FUZZ_CHECK(st == 0);
    FUZZ_CHECK(std::memcmp(bm->bits, pl.data() + 8, VSAN_BITMAP_BYTES) == 0);
    size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (pl.data() + 520)) + 1;
    FUZZ_CHECK(std::memcmp(name.bytes(), pl.data() + 520, n) == 0);
    FUZZ_CHECK(std::memcmp(name.bytes() + n, before.data() + n, before.size() - n) == 0);
}

void list_changed(uint32_t caller_len, const fuzz::payload &pl)
{
    char *name = fuzz::unset_ptr<char>();
    out<uint32_t> word;
    out<vsan_bitmap> bm;
    bm->len = caller_len;
    parse_iscsi_vsan_list_changed_notification(pl.data(), pl.size(), &name, word.get(), bm.get());
    FUZZ_CHECK(bm->len == caller_len); // the caller's length word is not changed

    const void *nul = pl.size() ? std::memchr(pl.data(), 0, pl.size()) : nullptr;
    if (!nul) {
        FUZZ_CHECK(name == nullptr && word.untouched());
        FUZZ_CHECK(bm.untouched(offsetof(vsan_bitmap, bits)));
        return;
    }
    FUZZ_CHECK(name == reinterpret_cast<const char *>(pl.data()));
    uint64_t after = static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - pl.data()) + 1;
    if (!pl.has(after, 4)) {
        FUZZ_CHECK(word.untouched() && bm.untouched(offsetof(vsan_bitmap, bits)));
        return;
    }
    FUZZ_CHECK(*word == pl.word(after));
    // Then c = min(len, 512) bitmap bytes, all of them or none.
    uint32_t c = caller_len < VSAN_BITMAP_BYTES ? caller_len : VSAN_BITMAP_BYTES;
    size_t bits_at = offsetof(vsan_bitmap, bits);
    if (c != 0 && pl.has(after + 8, c))
        FUZZ_CHECK(std::memcmp(bm->bits, pl.data() + after + 8, c) == 0);
    else
        FUZZ_CHECK(bm.untouched(bits_at, bits_at + c));
    FUZZ_CHECK(bm.untouched(bits_at + c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    if (which & 1) {
        uint32_t caller_len = in.word() % 1024; // beyond 512 too
        fuzz::payload pl(in.rest());
        list_changed(caller_len, pl);
        return 0;
    }
    std::vector<uint8_t> chars = in.bytes(in.byte());
    std::string sent(chars.begin(), chars.end());
    sent = sent.c_str(); // a NUL ends the name
    fuzz::payload pl(in.rest());
    device_list(sent, pl);
    return 0;
}
