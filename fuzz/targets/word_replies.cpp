// Replies that are a status word, or a status word and one more word: the
// lifecycle requests, attribute removal, the membership updates, the iSCSI
// set request, the port read and name-to-id.
//
// Input: selector byte, then the reply payload.
#include "fuzz.hpp"
#include "vsan.h"

namespace {

using fuzz::out;

// Decoders whose whole answer is the first word.
uint32_t status_only(uint8_t which, const uint8_t *p, uint32_t n)
{
    vsan_port_id port{};
    vsan_bitmap bitmap{};
    switch (which % 7) {
    case 0: return vsan_create_parse_reply(1, "a", 0, p, n);
    case 1: return vsan_remove_parse_reply(1, p, n);
    case 2: return is_vsan_active_parse_reply(1, p, n);
    case 3: return vsan_attr_remove_parse_reply(1, 2, p, n);
    case 4: return vsan_update_port_membership_parse_reply(port, 1, p, n);
    case 5: return vsan_update_port_trunking_membership_parse_reply(port, 0, &bitmap, p, n);
    default: return vsan_set_iscsidevice_vsan_list_parse_reply("a", 0, &bitmap, p, n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    fuzz::payload pl(in.rest());

    if (which < 0x80) {
        uint32_t st = status_only(which, pl.data(), pl.size());
        FUZZ_CHECK(st == (pl.has(0, 4) ? pl.word(0) : VSAN_ERR_FAILURE));
        return 0;
    }

    // Status and a second word, stored whatever the status says.
    out<uint32_t> word;
    uint32_t st = which & 1 ? vsan_name_to_id_parse_reply("a", word.get(), pl.data(), pl.size())
                            : vsan_get_port_membership_parse_reply(1, word.get(), pl.data(), pl.size());
    if (pl.has(0, 8)) {
        FUZZ_CHECK(st == pl.word(0));
        FUZZ_CHECK(*word == pl.word(4));
    } else {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE);
        FUZZ_CHECK(word.untouched());
    }
    return 0;
}
