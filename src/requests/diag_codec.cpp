// Diagnostic text requests: debug flags and the generated ASCII text.
//
// Payloads of the diagnostic text requests: debug flags (134) and the
// generated ASCII text (113).  Texts are read only within the payload and
// every copy handed out is terminated.
// The request functions that send them come last, so that a request
// goes from its function to its builder, the exchange and its decoder
// without leaving this file.
#include <cstring>

#include "requests/codec.hpp"
#include "requests/driver.hpp"

using vsan::requests::run;
using vsan::requests::start_payload;
using vsan::wire::reader;

namespace {

// The request of both opcodes: 4 bytes that carry no field, sent as zero.
// The length is 4 whether or not the buffer could be allocated.
void *empty_request(void **buf, uint32_t *len) noexcept
{
    uint8_t *p = start_payload(4u, buf, len);
    if (p)
        std::memset(p, 0, 4);
    *len = 4;
    return p;
}

// Heap copy of the text_len bytes at off plus a terminator, in a buffer of
// room bytes (room > text_len).
char *copy_text(const reader &r, uint32_t off, uint32_t text_len, uint64_t room) noexcept
{
    auto *copy = static_cast<char *>(vsan::alloc_bytes(room));
    if (!copy)
        return nullptr;
    r.copy(off, text_len, copy);
    copy[text_len] = '\0';
    return copy;
}

} // namespace

extern "C" void *vsan_show_debug_flags_build_mts(char **, void **buf, uint32_t *len)
{
    return empty_request(buf, len);
}

extern "C" void *vsan_ascii_gen_build_mts(char **, void **buf, uint32_t *len)
{
    return empty_request(buf, len);
}

extern "C" uint32_t vsan_show_debug_flags_parse_reply(char **text, const void *payload, uint32_t size)
{
    *text = nullptr;
    reader r(payload, size);
    auto n = r.text_len(0);
    if (!n)
        return VSAN_ERR_FAILURE;
    *text = copy_text(r, 0, *n, uint64_t{*n} + 1);
    return *text ? 0 : VSAN_ERR_FAILURE;
}

extern "C" uint32_t vsan_ascii_gen_parse_reply(char **text, const void *payload, uint32_t size)
{
    *text = nullptr;
    reader r(payload, size);
    if (auto stop = vsan::requests::unless_status_ok(r))
        return *stop;
    auto n = r.u32(4);
    if (!n)
        return VSAN_ERR_FAILURE;
    // The text and its terminator must fit in the payload after offset 8,
    // and the terminator must come within those n + 1 bytes.
    uint64_t room = uint64_t{*n} + 1;
    if (!r.has(8, room))
        return VSAN_ERR_FAILURE;
    auto text_len = r.text_len(8, room);
    if (!text_len)
        return VSAN_ERR_FAILURE;
    *text = copy_text(r, 8, *text_len, room);
    return *text ? 0 : VSAN_ERR_FAILURE;
}

// ---- The requests: build, exchange, decode (requests/driver.hpp) ----

extern "C" uint32_t vsan_show_debug_flags(uint32_t session, char **text)
{
    return run(
        session, VSAN_OP_DEBUG_FLAGS,
        [&](void **buf, uint32_t *len) { vsan_show_debug_flags_build_mts(text, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_show_debug_flags_parse_reply(text, p, n); });
}

extern "C" uint32_t vsan_ascii_gen(uint32_t session, char **text)
{
    return run(
        session, VSAN_OP_ASCII, [&](void **buf, uint32_t *len) { vsan_ascii_gen_build_mts(text, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_ascii_gen_parse_reply(text, p, n); });
}
