// Decoders of the larger replies and builders of the larger requests, each
// beside its floor: a memcpy of the same payload bytes into (or out of)
// memory that is allocated as the decoder's or builder's outputs must be.
// A benchmark named X has its floor in floor/X.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/payload.hpp"
#include "vsan.h"

namespace {

using bench::payload;

// Copies n bytes into a fresh heap block and releases it: the floor of any
// step whose output the interface hands out on the heap.
void copy_to_heap(const void *src, size_t n)
{
    // Allocation and release sit inside the timed step on purpose, since a decoder that returns
    // heap memory pays for both on every call.
    auto *dst = static_cast<uint8_t *>(std::malloc(n));
    std::memcpy(dst, src, n);
    // Reading the last byte makes the copied block count as used, so the compiler keeps the
    // memcpy. It also means n must be at least 1.
    benchmark::DoNotOptimize(dst[n - 1]);
    benchmark::ClobberMemory();
    std::free(dst);
}

// The destination belongs to the caller and is allocated before the timed loop, so this costs the
// copy alone. It suits outputs that are written into caller memory, where copy_to_heap would add a
// malloc that the decoder does not need.
void copy_to(void *dst, const void *src, size_t n)
{
    std::memcpy(dst, src, n);
    // Handing the pointer to DoNotOptimize lets it escape, and ClobberMemory then forces the bytes
    // behind it to be written. Without the pair the compiler could drop a copy that nobody reads.
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
}

// Call this after the timed loop, when iterations() holds the final count. n is the bytes handled
// by one iteration, and a benchmark and its floor must pass the same amount for their throughputs
// to compare.
void set_bytes(benchmark::State &state, size_t n)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- 107: the 520-byte bitmap reply ----------------------------------------

payload reply_107()
{
    // Two words and the bitmap give 4 + 4 + 512 = 520 bytes.
    return payload().u32(0).u32(512).fill(512, 0xa5);
}

void decode_107(benchmark::State &state)
{
    payload p = reply_107();
    vsan_bitmap bitmap;
    for (auto _ : state) {
        uint32_t s = vsan_get_vsans_for_attr_value_parse_reply(1, 0, nullptr, &bitmap, p.data(), p.size());
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    set_bytes(state, p.size());
}
void floor_decode_107(benchmark::State &state)
{
    payload p = reply_107();
    vsan_bitmap bitmap;
    // Copies 520 - 4 = 516 bytes, the size of a vsan_bitmap with its length word and 512 bytes of
    // bits. Copying the whole reply would run past the end of bitmap.
    for (auto _ : state)
        copy_to(&bitmap, p.data(), p.size() - 4);
    set_bytes(state, p.size());
}

// ---- 115: two lists of 1024 words ------------------------------------------

constexpr size_t kListWords = 1024;

// The second list has its own count word in front, so the reply takes 8 + 4096 + 4 + 4096 = 8204
// bytes.
payload reply_115()
{
    payload p;
    p.u32(0).u32(static_cast<uint32_t>(kListWords));
    for (uint32_t i = 0; i < kListWords; i++)
        p.u32(i);
    p.u32(static_cast<uint32_t>(kListWords));
    for (uint32_t i = 0; i < kListWords; i++)
        p.u32(i * 3);
    return p;
}

void decode_115(benchmark::State &state)
{
    payload p = reply_115();
    for (auto _ : state) {
        // The pointers start as null again in each iteration because the arrays of the previous
        // one have been freed.
        uint32_t *ports = nullptr, *second = nullptr;
        uint32_t count = 0, second_count = 0;
        uint32_t s = vsan_get_port_active_membership_parse_reply(&ports, &count, &second, &second_count,
                                                                 p.data(), p.size());
        benchmark::DoNotOptimize(s);
        std::free(ports);
        std::free(second);
    }
    set_bytes(state, p.size());
}
void floor_decode_115(benchmark::State &state)
{
    payload p = reply_115();
    // The first list follows two words, at offset 8. The second follows that list and its own
    // count word, at 8 + 4096 + 4 = 4108, which is 12 + 4 * 1024.
    const uint8_t *first = p.data() + 8, *second = p.data() + 12 + 4 * kListWords;
    // Two separate copies, because the decoder hands out two heap arrays and each needs an
    // allocation of its own.
    for (auto _ : state) {
        copy_to_heap(first, 4 * kListWords);
        copy_to_heap(second, 4 * kListWords);
    }
    set_bytes(state, p.size());
}

// What no decoder of this reply can go below: each big-endian word read
// into one of the two arrays handed out.
void walk_decode_115(benchmark::State &state)
{
    payload p = reply_115();
    const uint8_t *first = p.data() + 8, *second = p.data() + 12 + 4 * kListWords;
    for (auto _ : state) {
        for (const uint8_t *list : {first, second}) {
            auto *out = static_cast<uint32_t *>(std::malloc(4 * kListWords));
            for (size_t i = 0; i < kListWords; i++)
                out[i] = vsan::wire::load_be32(list + 4 * i);
            benchmark::DoNotOptimize(out[kListWords - 1]);
            benchmark::ClobberMemory();
            std::free(out);
        }
    }
    set_bytes(state, p.size());
}

// ---- 120: 1024 member entries of 8 bytes -----------------------------------

constexpr size_t kMembers = 1024;

payload reply_120()
{
    return payload().u32(0).u32(static_cast<uint32_t>(kMembers)).fill(8 * kMembers, 0x3c);
}

void decode_120(benchmark::State &state)
{
    payload p = reply_120();
    for (auto _ : state) {
        void *entries = nullptr;
        uint32_t count = 0;
        uint32_t s = vsan_get_per_vsan_membership_info_parse_reply(7, &entries, &count, p.data(), p.size());
        benchmark::DoNotOptimize(s);
        std::free(entries);
    }
    set_bytes(state, p.size());
}
void floor_decode_120(benchmark::State &state)
{
    payload p = reply_120();
    // Leaves out the two leading words and copies the 8192 bytes of entries into one block,
    // matching the single pointer the decoder returns.
    for (auto _ : state)
        copy_to_heap(p.data() + 8, 8 * kMembers);
    set_bytes(state, p.size());
}

// ---- the bulk decoder: 256 records of 4-byte values ------------------------

constexpr uint32_t kBulkRecords = 256;

// Every record takes 8 + value_len bytes after two leading words: 8 + 256 * 12 = 3080 bytes for
// 4-byte values, 8 + 256 * 72 = 18440 for 64-byte ones.
payload reply_bulk(uint32_t value_len)
{
    payload p;
    p.u32(0x1234).u32(0);
    for (uint32_t i = 0; i < kBulkRecords; i++)
        p.tlv(i + 1, value_len);
    return p;
}

void decode_bulk(benchmark::State &state)
{
    auto value_len = static_cast<uint32_t>(state.range(0));
    payload p = reply_bulk(value_len);
    // One buffer receives each value in turn. It is exactly long enough because all records of the
    // reply carry value_len bytes.
    std::vector<uint8_t> value(value_len);
    for (auto _ : state) {
        // 0xFFFFFFFF in the cursor means both "start" going in and "finished" coming out, so it
        // has to be set afresh for each walk. The loop also stops on a non-zero status, and the
        // call that reports the end is not counted as a record.
        uint32_t cursor = 0xFFFFFFFFu, head = 0, id = 0, len = 0, records = 0;
        while (vsan_get_attr_value_bulk_parse_reply(&cursor, &head, &id, &len, value.data(), p.data(),
                                                    p.size()) == 0 &&
               cursor != 0xFFFFFFFFu)
            records++;
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    set_bytes(state, p.size());
}
void floor_decode_bulk(benchmark::State &state)
{
    auto value_len = static_cast<uint32_t>(state.range(0));
    payload p = reply_bulk(value_len);
    // The whole reply goes over in a single memcpy, so this floor has no cost per record;
    // walk_decode_bulk shows that part.
    std::vector<uint8_t> out(p.size());
    for (auto _ : state)
        copy_to(out.data(), p.data(), p.size());
    set_bytes(state, p.size());
}

// What no decoder with this interface goes below: one call per record
// that reads its id and length and copies its value (no check at all).
__attribute__((noinline)) uint32_t bare_step(uint32_t *cursor, uint32_t *id, uint32_t *len, void *value,
                                             const uint8_t *p, uint32_t size)
{
    // Records begin at offset 8, past the two leading words; afterwards the cursor is the offset
    // of the next record. With 4-byte values it goes 8, 20, 32 and so on, up to 3080, which equals
    // size and makes the following call report the end.
    uint32_t at = *cursor == 0xFFFFFFFFu ? 8 : *cursor;
    if (at >= size) {
        *cursor = 0xFFFFFFFFu;
        // The end returns 0 like any other step, so a caller has to look at the cursor to know
        // that no record was delivered.
        return 0;
    }
    *id = vsan::wire::load_be32(p + at);
    *len = vsan::wire::load_be32(p + at + 4);
    // The length comes from the record itself, so value must have room for the longest one in the
    // reply.
    std::memcpy(value, p + at + 8, *len);
    *cursor = at + 8 + *len;
    return 0;
}

void walk_decode_bulk(benchmark::State &state)
{
    auto value_len = static_cast<uint32_t>(state.range(0));
    payload p = reply_bulk(value_len);
    std::vector<uint8_t> value(value_len);
    for (auto _ : state) {
        uint32_t cursor = 0xFFFFFFFFu, id = 0, len = 0, records = 0;
        // Takes 257 calls for 256 records, the last one only resetting the cursor. bare_step is
        // noinline so that each step stays a real call, as it is for the library's decoder.
        while (bare_step(&cursor, &id, &len, value.data(), p.data(), p.size()) == 0 && cursor != 0xFFFFFFFFu)
            records++;
        benchmark::DoNotOptimize(records);
        benchmark::ClobberMemory();
    }
    set_bytes(state, p.size());
}

// ---- the range notification's attribute walk: 100 records ------------------

constexpr uint32_t kRangeRecords = 100;
// Offset of the first attribute record: one word, five bitmaps of 4 + 512 bytes each, and the
// record count, 4 + 2580 + 4 = 2588. It must change together with range_message.
constexpr uint32_t kRangeFixed = 2588;

payload range_message()
{
    payload p;
    p.u32(1);
    for (int b = 0; b < 5; b++)
        p.u32(512).fill(512, 0x11);
    p.u32(kRangeRecords);
    for (uint32_t i = 0; i < kRangeRecords; i++)
        p.tlv(i + 1, 4);
    return p;
}

void decode_range_walk(benchmark::State &state)
{
    payload p = range_message();
    for (auto _ : state) {
        uint32_t *ids = nullptr, count = 0;
        uint32_t s = vsan_range_config_change_get_attribute_list(p.data(), p.size(), &ids, &count);
        benchmark::DoNotOptimize(s);
        std::free(ids);
    }
    // Only the records count as processed: 100 * 12 = 1200 bytes of a 3788-byte message. The floor
    // and the walk use the same figure.
    set_bytes(state, p.size() - kRangeFixed);
}
void floor_decode_range_walk(benchmark::State &state)
{
    payload p = range_message();
    for (auto _ : state)
        copy_to_heap(p.data() + kRangeFixed, p.size() - kRangeFixed);
    set_bytes(state, p.size() - kRangeFixed);
}

// What the decoder's interface demands: walk the records once to check
// them before anything is allocated, allocate, walk again to fill.
void walk_decode_range_walk(benchmark::State &state)
{
    payload p = range_message();
    const uint8_t *data = p.data();
    uint32_t size = p.size();
    for (auto _ : state) {
        // The record count is the last word of the fixed part, at offset 2584, directly before the
        // first record.
        uint32_t count = vsan::wire::load_be32(data + kRangeFixed - 4), at = kRangeFixed;
        for (uint32_t i = 0; i < count; i++)
            at += 8 + vsan::wire::load_be32(data + at + 4);
        // The first pass has no other use for its result, and at is set back below, so without
        // this the compiler could remove the whole checking walk.
        benchmark::DoNotOptimize(at);
        // Widening count to size_t before the multiplication keeps 4 * count from wrapping in 32
        // bits. For 100 records this asks for 404 bytes.
        auto *ids = static_cast<uint32_t *>(std::malloc(4 * size_t{count} + 4)); // never 0 bytes
        at = kRangeFixed;
        // Both conditions end together here: after 100 steps of 12 bytes, at has gone from 2588 to
        // 3788, the message size.
        for (uint32_t i = 0; i < count && at < size; i++) {
            ids[i] = vsan::wire::load_be32(data + at);
            at += 8 + vsan::wire::load_be32(data + at + 4);
        }
        benchmark::DoNotOptimize(ids[0]);
        benchmark::ClobberMemory();
        std::free(ids);
    }
    set_bytes(state, p.size() - kRangeFixed);
}

// ---- 8002: a value for every one of the 4096 VSANs -------------------------

payload reply_8002()
{
    // The single byte shifts what follows, putting the bitmap at offset 9, the count at 521 and
    // the values at 525, so the value words are not at multiples of four. The 512 bytes of 0xff
    // set 4096 bits, matching the count. The total is 525 + 16384 = 16909 bytes.
    payload p;
    p.u32(0).u32(3).u8(0).fill(512, 0xff).u32(4096);
    for (uint32_t i = 0; i < 4096; i++)
        p.u32(i * 7);
    return p;
}

void decode_8002(benchmark::State &state)
{
    payload p = reply_8002();
    // Allocated once outside the loop, since the decoder fills a structure that the caller
    // provides.
    auto *values = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    for (auto _ : state) {
        uint32_t s = vsan_get_per_vsan_fctimer_values_parse_reply(values, p.data(), p.size());
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
    std::free(values);
    set_bytes(state, p.size());
}
void floor_decode_8002(benchmark::State &state)
{
    payload p = reply_8002();
    auto *values = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    for (auto _ : state)
        copy_to(values, p.data(), p.size());
    std::free(values);
    set_bytes(state, p.size());
}

// What no decoder of this reply can go below: the flag, the selector and
// the bitmap copied, then every one of the 4096 slots written once from
// the next big-endian value (every bit of this reply is set; a slot whose
// bit is clear would be 0): a byte-swapping copy, not a memcpy.
void walk_decode_8002(benchmark::State &state)
{
    payload p = reply_8002();
    auto *values = static_cast<vsan_fctimer_values *>(std::calloc(1, sizeof(vsan_fctimer_values)));
    const uint8_t *bits = p.data() + 9, *src = p.data() + 525;
    for (auto _ : state) {
        values->selector = vsan::wire::load_be32(p.data() + 4);
        values->flag = p.data()[8];
        values->vsans.len = 512;
        std::memcpy(values->vsans.bits, bits, 512);
        for (uint32_t id = 0; id < 4096; id++)
            values->values[id] = vsan::wire::load_be32(src + size_t{4} * id);
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
    }
    std::free(values);
    set_bytes(state, p.size());
}

// ---- builders ------------------------------------------------------------------

vsan_bitmap full_bitmap()
{
    vsan_bitmap b;
    b.len = 512;
    std::memset(b.bits, 0xc3, sizeof b.bits);
    return b;
}

void build_119(benchmark::State &state)
{
    vsan_bitmap b = full_bitmap();
    vsan_port_id port{{1, 2, 3, 4, 5, 6, 7, 8}};
    // Declared outside the loop because set_bytes needs it afterwards. The inputs never change, so
    // the length from the last build holds for every iteration.
    uint32_t len = 0;
    for (auto _ : state) {
        void *buf = nullptr;
        vsan_update_port_trunking_membership_build_mts(port, 9, &b, &buf, &len);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
    }
    set_bytes(state, len);
}
void floor_build_119(benchmark::State &state)
{
    // The 528 bytes are written out by hand and not taken from the builder, so a change in the
    // message's layout has to be repeated here.
    std::vector<uint8_t> src(16 + 512, 0xc3);
    for (auto _ : state)
        copy_to_heap(src.data(), src.size());
    set_bytes(state, src.size());
}

// Must stay an array: floor_build_142 takes sizeof of it, which gives 42 bytes including the
// terminating zero, where a pointer would give its own size.
const char kDevice[] = "iqn.2026-12.net.example:storage.disk-0001";

void build_142(benchmark::State &state)
{
    vsan_bitmap b = full_bitmap();
    uint32_t len = 0;
    for (auto _ : state) {
        void *buf = nullptr;
        vsan_set_iscsidevice_vsan_list_build_mts(kDevice, 7, &b, &buf, &len);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
    }
    set_bytes(state, len);
}
void floor_build_142(benchmark::State &state)
{
    vsan_bitmap b = full_bitmap();
    size_t n = sizeof kDevice + 8 + 512;
    std::vector<uint8_t> src(n);
    // Only the number of bytes matters to the copy. These 516 come from the bitmap, and the other
    // 46 of the 562 stay zero.
    std::memcpy(src.data(), &b, 516);
    for (auto _ : state)
        copy_to_heap(src.data(), n);
    set_bytes(state, n);
}

// A caller's list of n set nodes with 4-byte values, built as a caller
// would: one heap node and one heap value each.
vsan_attr *attr_list(uint32_t n)
{
    vsan_attr *head = nullptr;
    // Nodes are put in front, so counting down yields ascending ids: for n = 3, i is 2, 1, 0 and
    // the list reads 1, 2, 3. Testing before decrementing lets the unsigned i stop after 0, and n
    // = 0 gives an empty list.
    for (uint32_t i = n; i-- > 0;) {
        auto *node = static_cast<vsan_attr *>(std::malloc(sizeof(vsan_attr)));
        auto *value = static_cast<uint32_t *>(std::malloc(4));
        *value = i;
        *node = vsan_attr{head, 0, i + 1, 4, value};
        head = node;
    }
    return head;
}

void build_105(benchmark::State &state)
{
    vsan_attr *list = attr_list(100);
    uint32_t vsan = 10, len = 0;
    for (auto _ : state) {
        void *buf = nullptr;
        vsan_search_and_update_build_mts(&vsan, &list, &buf, &len);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
        std::free(buf);
    }
    vsan_attr_list_free(list);
    set_bytes(state, len);
}
void floor_build_105(benchmark::State &state)
{
    size_t n = 8 + 100 * 12;
    std::vector<uint8_t> src(n, 0x42);
    for (auto _ : state)
        copy_to_heap(src.data(), n);
    set_bytes(state, n);
}
// What no builder of this list can go below: the list being what the
// interface takes, one walk over its nodes to size the payload (its length
// is not known before), then one to write each node's id and length as
// big-endian words and copy its value.
void walk_build_105(benchmark::State &state)
{
    vsan_attr *list = attr_list(100);
    size_t n = 8 + 100 * 12;
    for (auto _ : state) {
        size_t total = 8;
        uint32_t count = 0;
        for (const vsan_attr *a = list; a; a = a->next) {
            total += 8 + size_t{a->value_len};
            count++;
        }
        auto *out = static_cast<uint8_t *>(std::malloc(total));
        vsan::wire::store_be32(out, 10);
        vsan::wire::store_be32(out + 4, count);
        uint8_t *at = out + 8;
        for (const vsan_attr *a = list; a; a = a->next) {
            vsan::wire::store_be32(at, a->attr_id);
            vsan::wire::store_be32(at + 4, a->value_len);
            std::memcpy(at + 8, a->value, a->value_len);
            at += 8 + a->value_len;
        }
        benchmark::DoNotOptimize(out[n - 1]);
        benchmark::ClobberMemory();
        std::free(out);
    }
    vsan_attr_list_free(list);
    set_bytes(state, n);
}

} // namespace

BENCHMARK(decode_107)->Name("decode/107_bitmap");
BENCHMARK(floor_decode_107)->Name("floor/decode/107_bitmap");
BENCHMARK(decode_115)->Name("decode/115_lists");
BENCHMARK(floor_decode_115)->Name("floor/decode/115_lists");
BENCHMARK(walk_decode_115)->Name("walk/decode/115_lists");
BENCHMARK(decode_120)->Name("decode/120_members");
BENCHMARK(floor_decode_120)->Name("floor/decode/120_members");
BENCHMARK(decode_bulk)->Name("decode/bulk")->Arg(4)->Arg(64);
BENCHMARK(floor_decode_bulk)->Name("floor/decode/bulk")->Arg(4)->Arg(64);
BENCHMARK(walk_decode_bulk)->Name("walk/decode/bulk")->Arg(4)->Arg(64);
BENCHMARK(decode_range_walk)->Name("decode/range_attr_walk");
BENCHMARK(floor_decode_range_walk)->Name("floor/decode/range_attr_walk");
BENCHMARK(walk_decode_range_walk)->Name("walk/decode/range_attr_walk");
BENCHMARK(decode_8002)->Name("decode/8002_timer_spread");
BENCHMARK(floor_decode_8002)->Name("floor/decode/8002_timer_spread");
BENCHMARK(walk_decode_8002)->Name("walk/decode/8002_timer_spread");
BENCHMARK(build_119)->Name("build/119_trunking");
BENCHMARK(floor_build_119)->Name("floor/build/119_trunking");
BENCHMARK(build_142)->Name("build/142_iscsi_list");
BENCHMARK(floor_build_142)->Name("floor/build/142_iscsi_list");
BENCHMARK(build_105)->Name("build/105_100_attrs");
BENCHMARK(floor_build_105)->Name("floor/build/105_100_attrs");
BENCHMARK(walk_build_105)->Name("walk/build/105_100_attrs");
