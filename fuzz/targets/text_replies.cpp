// The diagnostic text replies: the debug-flag text (a NUL-terminated text
// from offset 0) and the generated ASCII text (status, length n, text).
//
// Input: selector byte, then the reply payload.
#include <cstring>

#include "fuzz.hpp"
#include "vsan.h"

namespace {

// Sentinel for the text output: any value the decoder did not store.
char *const unset = fuzz::unset_ptr<char>();

// Length of the text at off when a NUL ends it within max bytes of the payload.
bool text_within(const fuzz::payload &pl, uint32_t off, uint64_t max, size_t *len)
{
    if (off >= pl.size())
        return false;
    uint64_t span = pl.size() - off;
    if (max < span)
        span = max;
    const void *nul = std::memchr(pl.data() + off, 0, static_cast<size_t>(span));
    if (!nul)
        return false;
    *len = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (pl.data() + off));
    return true;
}

void check_copy(char *text, const fuzz::payload &pl, uint32_t off, size_t len, size_t room)
{
    FUZZ_CHECK(text != nullptr);
    FUZZ_CHECK(std::strlen(text) == len);
    FUZZ_CHECK(std::memcmp(text, pl.data() + off, len) == 0);
    FUZZ_CHECK(fuzz::heap_size_is(text, room));
    std::free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    fuzz::payload pl(in.rest());
    char *text = unset;
    size_t len = 0;

    if (which & 1) {
        uint32_t st = vsan_show_debug_flags_parse_reply(&text, pl.data(), pl.size());
        if (text_within(pl, 0, UINT64_MAX, &len)) {
            FUZZ_CHECK(st == 0);
            check_copy(text, pl, 0, len, len + 1);
        } else {
            FUZZ_CHECK(st == VSAN_ERR_FAILURE);
            FUZZ_CHECK(text == nullptr);
        }
        return 0;
    }

    uint32_t st = vsan_ascii_gen_parse_reply(&text, pl.data(), pl.size());
    if (!pl.has(0, 4)) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && text == nullptr);
    } else if (pl.word(0) != 0) {
        FUZZ_CHECK(st == pl.word(0) && text == nullptr);
    } else if (!pl.has(0, 8)) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && text == nullptr);
    } else {
        // The text and its NUL lie within the payload and within n + 1 bytes.
        uint64_t room = uint64_t{pl.word(4)} + 1;
        if (pl.has(8, room) && text_within(pl, 8, room, &len)) {
            FUZZ_CHECK(st == 0);
            check_copy(text, pl, 8, len, static_cast<size_t>(room));
        } else {
            FUZZ_CHECK(st == VSAN_ERR_FAILURE && text == nullptr);
        }
    }
    return 0;
}
