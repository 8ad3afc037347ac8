// Diagnostic text requests: debug flags and the generated ASCII text.
#include "requests/driver.hpp"
#include "vsan.h"

using vsan::requests::run;

// The reply is bare text from offset 0, without a status word; *text stays untouched when the
// exchange fails.
extern "C" uint32_t vsan_show_debug_flags(uint32_t session, char **text)
{
    return run(
        session, VSAN_OP_DEBUG_FLAGS,
        [&](void **buf, uint32_t *len) { vsan_show_debug_flags_build_mts(text, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_show_debug_flags_parse_reply(text, p, n); });
}

// Here a status word and a length precede the text: a length of 5 needs a reply of 14 bytes, 8 + 5
// + 1.
extern "C" uint32_t vsan_ascii_gen(uint32_t session, char **text)
{
    return run(
        session, VSAN_OP_ASCII, [&](void **buf, uint32_t *len) { vsan_ascii_gen_build_mts(text, buf, len); },
        [&](const void *p, uint32_t n) { return vsan_ascii_gen_parse_reply(text, p, n); });
}
