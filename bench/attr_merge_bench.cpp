// Merging a reply's attributes into a caller's list (the 105 decoder in
// merge mode) for lists of 10, 100 and 1,000 attributes, beside the same
// reply decoded into a new list.  Per-attribute time is real_time / n.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "support/payload.hpp"
#include "vsan.h"

namespace {

// A 105 reply carrying attributes 1..n, 4-byte values each.
bench::payload reply_105(uint32_t n)
{
    bench::payload p;
    p.u32(0).u32(10).u32(n);
    for (uint32_t id = 1; id <= n; id++)
        p.tlv(id, 4);
    return p;
}

// The caller's list: get nodes for attributes 1..n, in that order.
vsan_attr *get_list(uint32_t n)
{
    vsan_attr *head = nullptr;
    for (uint32_t id = n; id >= 1; id--) {
        auto *node = static_cast<vsan_attr *>(std::malloc(sizeof(vsan_attr)));
        *node = vsan_attr{head, 0, id, 0, nullptr};
        head = node;
    }
    return head;
}

// After the first pass every node holds a 4-byte value, and each further
// pass overwrites it in place: what is left is the lookup of each reply
// attribute in the list, plus the decoder's node copy of it.
void merge(benchmark::State &state)
{
    auto n = static_cast<uint32_t>(state.range(0));
    bench::payload p = reply_105(n);
    vsan_attr *list = get_list(n);
    uint32_t vsan = 10;
    for (auto _ : state) {
        uint32_t s = vsan_search_and_update_parse_reply(&vsan, &list, p.data(), p.size());
        benchmark::DoNotOptimize(s);
    }
    vsan_attr_list_free(list);
}

void new_list(benchmark::State &state)
{
    auto n = static_cast<uint32_t>(state.range(0));
    bench::payload p = reply_105(n);
    uint32_t vsan = 10;
    for (auto _ : state) {
        vsan_attr *list = nullptr;
        uint32_t s = vsan_search_and_update_parse_reply(&vsan, &list, p.data(), p.size());
        benchmark::DoNotOptimize(s);
        vsan_attr_list_free(list);
    }
}

} // namespace

BENCHMARK(merge)->Name("attr_merge/merge")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(new_list)->Name("attr_merge/new_list")->Arg(10)->Arg(100)->Arg(1000);
