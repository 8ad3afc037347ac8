// The MVSAN index table at max_vsans 256 .. 65,536.  The table is set up
// once per process and never again, so every measurement runs in a new
// process of its own (bench::in_new_process):
// - set-up times the first operation on a fresh table, after the process
//   has used GLib and the allocator once: their one-off start belongs to
//   the process, not to the table, and is measured apart (set_up_cold);
// - each operation is timed over batches in a fresh table whose lower half
//   is held (VSAN ids 0 .. size/2 - 1), so that the hash table and the
//   free list both have their size's weight.
// Reported times are per set-up and per batch of kBatch operations:
// per-index and per-operation figures are real_time / size and / kBatch.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/fresh.hpp"
#include "support/main.hpp"
#include "vsan.h"

namespace {

using clock_type = std::chrono::steady_clock;
using args_type = std::vector<std::string>;

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

uint32_t arg(const args_type &args, size_t i)
{
    return i < args.size() ? static_cast<uint32_t>(std::stoul(args[i])) : 0;
}

// What a process has usually done before its first MVSAN operation: used
// GLib's hash table and list, and the allocator.
void warm_process()
{
    GHashTable *h = g_hash_table_new(g_int_hash, g_int_equal);
    static int key = 1;
    g_hash_table_insert(h, &key, &key);
    g_hash_table_destroy(h);
    g_list_free(g_list_prepend(nullptr, nullptr));
    void *blocks[64];
    for (void *&b : blocks)
        b = std::malloc(16);
    for (void *b : blocks)
        std::free(b);
}

// args: size, warm (0 or 1)
double measure_set_up(const args_type &args)
{
    if (arg(args, 1))
        warm_process();
    max_vsans = arg(args, 0);
    auto t = clock_type::now();
    benchmark::DoNotOptimize(get_mvsan_for_vsan(0));
    return seconds_since(t);
}

enum class op : uint32_t { add, remove, vsan_to_mvsan, mvsan_to_vsan, vsan_to_mvsan_ascending };

constexpr uint32_t kBatch = 64;

// args: size, op, rounds.  Rounds of kBatch additions and kBatch removals
// (newest first), or of kBatch lookups of held entries in a shuffled
// order (in ascending order for vsan_to_mvsan_ascending, which shows the
// lookup's own cost apart from the cache misses of a scattered one); only
// the operation asked for is timed.  Returns seconds per batch.
double measure_operation(const args_type &args)
{
    uint32_t size = arg(args, 0), rounds = arg(args, 2);
    auto which = static_cast<op>(arg(args, 1));
    max_vsans = size;
    uint32_t held = size / 2;
    for (uint32_t v = 0; v < held; v++)
        mvsan_table_vsan_add(v);

    std::vector<uint32_t> order(held);
    std::iota(order.begin(), order.end(), 0u);
    if (which != op::vsan_to_mvsan_ascending)
        std::shuffle(order.begin(), order.end(), std::mt19937(42));

    double took = 0;
    size_t next = 0;
    const uint32_t fresh_id = 1u << 20;
    for (uint32_t r = 0; r < rounds; r++) {
        auto t = clock_type::now();
        if (which == op::add || which == op::remove) {
            for (uint32_t k = 0; k < kBatch; k++)
                benchmark::DoNotOptimize(mvsan_table_vsan_add(fresh_id + k));
            if (which == op::add)
                took += seconds_since(t);
            t = clock_type::now();
            for (uint32_t k = kBatch; k-- > 0;)
                benchmark::DoNotOptimize(mvsan_vsan_remove(fresh_id + k));
            if (which == op::remove)
                took += seconds_since(t);
            continue;
        }
        for (uint32_t k = 0; k < kBatch; k++) {
            uint32_t v = order[next];
            next = next + 1 == order.size() ? 0 : next + 1;
            if (which == op::mvsan_to_vsan)
                benchmark::DoNotOptimize(get_vsan_for_mvsan(static_cast<int32_t>(v)));
            else
                benchmark::DoNotOptimize(get_mvsan_for_vsan(v));
        }
        took += seconds_since(t);
    }
    return took / rounds;
}

const bool registered = bench::register_measurement("mvsan_set_up", &measure_set_up) &&
                        bench::register_measurement("mvsan_operation", &measure_operation);

void run(benchmark::State &state, const std::string &name, const args_type &args)
{
    for (auto _ : state) {
        double took = bench::in_new_process(name, args);
        if (took < 0) {
            state.SkipWithError("measuring process failed");
            break;
        }
        state.SetIterationTime(took);
    }
    state.counters["size"] = static_cast<double>(state.range(0));
}

void set_up(benchmark::State &state)
{
    run(state, "mvsan_set_up", {std::to_string(state.range(0)), "1"});
}

void set_up_cold(benchmark::State &state)
{
    run(state, "mvsan_set_up", {std::to_string(state.range(0)), "0"});
}

template <op Which>
void operation(benchmark::State &state)
{
    run(state, "mvsan_operation",
        {std::to_string(state.range(0)), std::to_string(static_cast<uint32_t>(Which)),
         std::to_string(bench::scaled(2000))});
    state.counters["batch"] = kBatch;
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t s : {256, 1024, 4096, 16384, 65536})
        b->Arg(s);
    b->UseManualTime()->Iterations(bench::quick() ? 1 : 20);
}

} // namespace

BENCHMARK(set_up)->Name("mvsan/set_up")->Apply(sizes);
BENCHMARK(set_up_cold)->Name("mvsan/set_up_cold")->Arg(256)->UseManualTime()->Iterations(bench::quick() ? 1 : 20);
BENCHMARK(operation<op::add>)->Name("mvsan/add")->Apply(sizes);
BENCHMARK(operation<op::remove>)->Name("mvsan/remove")->Apply(sizes);
BENCHMARK(operation<op::vsan_to_mvsan>)->Name("mvsan/vsan_to_mvsan")->Apply(sizes);
BENCHMARK(operation<op::mvsan_to_vsan>)->Name("mvsan/mvsan_to_vsan")->Apply(sizes);
BENCHMARK(operation<op::vsan_to_mvsan_ascending>)->Name("mvsan/vsan_to_mvsan_ascending")->Apply(sizes);
