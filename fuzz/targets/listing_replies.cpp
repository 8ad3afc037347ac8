// The per-VSAN membership listings (120 and 121, one decoder each) and the
// port-list codec: its decoder on any block, and the round trip of a record
// through the builder and back.
//
// Input: selector byte, then the reply payload (or, for the round trip,
// the record's entries, 12 bytes each).
#include <cstring>

#include "fuzz.hpp"
#include "vsan_platform.h"
#include "vsan.h"

namespace {

void *const unset = fuzz::unset_ptr<void>();

void listing(bool trunking, const fuzz::payload &pl)
{
    void *entries = unset;
    fuzz::out<uint32_t> count;
    uint32_t st = trunking
                      ? vsan_get_per_vsan_trunking_membership_info_parse_reply(1, &entries, count.get(), pl.data(),
                                                                               pl.size())
                      : vsan_get_per_vsan_membership_info_parse_reply(1, &entries, count.get(), pl.data(), pl.size());
    if (!pl.has(0, 8) || pl.word(0) != 0) {
        FUZZ_CHECK(st == (pl.has(0, 8) ? pl.word(0) : VSAN_ERR_FAILURE));
        FUZZ_CHECK(entries == nullptr && count.untouched());
        return;
    }
    uint64_t bytes = uint64_t{8} * pl.word(4);
    FUZZ_CHECK(*count == pl.word(4)); // stored before the entries are checked
    if (!pl.has(8, bytes)) {
        FUZZ_CHECK(st == VSAN_ERR_FAILURE && entries == nullptr);
        return;
    }
    FUZZ_CHECK(st == 0);
    FUZZ_CHECK((entries == nullptr) == (bytes == 0));
    if (entries) {
        FUZZ_CHECK(std::memcmp(entries, pl.data() + 8, bytes) == 0);
        FUZZ_CHECK(fuzz::heap_size_is(entries, bytes));
    }
    std::free(entries);
}

// The decoder hands out a copy of the whole block, count and indices in
// host form, or nothing for a block too short for its count.
void port_list_decode(const fuzz::payload &pl)
{
    auto *rec = static_cast<vsan_port_list *>(unset);
    vsan_get_port_list_membership_parse_reply(&rec, pl.data(), pl.size());
    if (!pl.has(0, 4) || !pl.has(4, uint64_t{12} * pl.word(0))) {
        FUZZ_CHECK(rec == nullptr);
        return;
    }
    FUZZ_CHECK(rec != nullptr);
    FUZZ_CHECK(fuzz::heap_size_is(rec, pl.size()));
    uint32_t n = pl.word(0);
    FUZZ_CHECK(rec->count == n);
    const auto *raw = reinterpret_cast<const uint8_t *>(rec);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t wire_index = 0;
        std::memcpy(&wire_index, pl.data() + 4 + 12 * uint64_t{i}, 4);
        FUZZ_CHECK(rec->entries[i].if_index == ntoh_if_index(wire_index));
        FUZZ_CHECK(std::memcmp(rec->entries[i].data, pl.data() + 8 + 12 * uint64_t{i}, 8) == 0);
    }
    uint64_t tail = 4 + uint64_t{12} * n;
    FUZZ_CHECK(std::memcmp(raw + tail, pl.data() + tail, pl.size() - tail) == 0);
    std::free(rec);
}

// record -> builder -> payload form -> decoder -> the same record.
void port_list_round_trip(const std::vector<uint8_t> &entries)
{
    uint32_t n = static_cast<uint32_t>(entries.size() / 12);
    size_t rec_size = VSAN_PORT_LIST_SIZE(n);
    auto *rec = static_cast<vsan_port_list *>(std::malloc(rec_size));
    if (!rec)
        std::abort();
    rec->count = n;
    if (n)
        std::memcpy(rec->entries, entries.data(), size_t{12} * n);

    void *buf = unset;
    uint32_t len = 0;
    vsan_get_port_list_membership_build_mts(rec, &buf, &len);
    FUZZ_CHECK(buf != nullptr && len == rec_size);
    FUZZ_CHECK(fuzz::heap_size_is(buf, len));
    const auto *wire = static_cast<const uint8_t *>(buf);
    FUZZ_CHECK(fuzz::be32(wire) == n);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t wire_index = 0;
        std::memcpy(&wire_index, wire + 4 + 12 * size_t{i}, 4);
        FUZZ_CHECK(wire_index == hton_if_index(rec->entries[i].if_index));
        FUZZ_CHECK(std::memcmp(wire + 8 + 12 * size_t{i}, rec->entries[i].data, 8) == 0);
    }

    vsan_port_list *back = nullptr;
    vsan_get_port_list_membership_parse_reply(&back, buf, len);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(std::memcmp(back, rec, rec_size) == 0);
    std::free(back);
    std::free(buf);
    std::free(rec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::input in(data, size);
    uint8_t which = in.byte();
    std::vector<uint8_t> rest = in.rest();
    if (which % 4 == 3) {
        port_list_round_trip(rest);
        return 0;
    }
    fuzz::payload pl(std::move(rest));
    switch (which % 4) {
    case 0: listing(false, pl); break;
    case 1: listing(true, pl); break;
    default: port_list_decode(pl); break;
    }
    return 0;
}
