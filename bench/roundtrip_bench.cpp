// One request round trip through libvsan and the host platform against
// vsan-simd, beside the raw SOCK_SEQPACKET ping-pong of the same datagram
// sizes (floor/...), and 1, 4 and 16 clients in parallel beside as many
// raw pairs.  The benchmark process is client 0 on client_cpu(0); parallel
// client i runs on client_cpu(i); vsan-simd and every raw answering
// process run on server_cpu(), so that the serving side has one CPU in
// both.  The allocations counter is heap allocations per request in the
// client process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/alloc_count.hpp"
#include "support/cpus.hpp"
#include "support/fresh.hpp"
#include "support/main.hpp"
#include "support/raw_peer.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "support/workers.hpp"
#include "vsan.h"
#include "vsan_host.h"

namespace {

using bench::shape;

bench::sim_env &simulator()
{
    static bench::sim_env sim(bench::round_trip_seed());
    return sim;
}

// One request of the shape through the library on session; false when it
// did not get the answer the seed implies.
bool request(uint32_t session, const shape &s)
{
    switch (s.kind) {
    case bench::request_kind::name_to_id: {
        uint32_t id = 0;
        return vsan_name_to_id(session, bench::kVsanName, &id) == 0 && id == bench::kVsanId;
    }
    case bench::request_kind::is_vsan_active:
        return is_vsan_active(session, bench::kVsanId) == VSAN_STATE_ACTIVE;
    case bench::request_kind::query_107: {
        static const uint8_t active[4] = {0, 0, 0, VSAN_STATE_ACTIVE};
        vsan_bitmap bitmap;
        return vsan_get_vsans_for_attr_value(session, VSAN_ATTR_STATE, 4, active, &bitmap) == 0 &&
               (bitmap.bits[bench::kVsanId / 8] & (0x80u >> (bench::kVsanId % 8))) != 0;
    }
    }
    return false;
}

void library(benchmark::State &state, shape s)
{
    simulator();
    if (!request(VSAN_LIB_SESSION, s)) {
        state.SkipWithError("the request failed");
        return;
    }
    uint64_t before = bench::allocations();
    for (auto _ : state)
        if (!request(VSAN_LIB_SESSION, s)) {
            state.SkipWithError("the request failed");
            break;
        }
    if (bench::allocations_counted())
        state.counters["allocations"] = benchmark::Counter(
            static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations()));
}

void raw(benchmark::State &state, shape s)
{
    bench::raw_peer peer(bench::server_cpu(), bench::kFrameHeader + s.request, bench::kFrameHeader + s.reply);
    for (auto _ : state)
        if (!peer.round_trip()) {
            state.SkipWithError("the raw peer is gone");
            break;
        }
    state.counters["allocations"] = 0;
}

// ---- parallel clients ------------------------------------------------------

uint32_t own_session()
{
    uint8_t block[24] = {};
    return mts_bind(4, 0xFFFFFFFFu, block, "vsan bench client");
}

void run_rounds(benchmark::State &state, bench::worker_pool &pool, uint32_t each)
{
    for (auto _ : state) {
        double took = pool.round(each);
        if (took < 0) {
            state.SkipWithError("a client's request failed");
            break;
        }
        state.SetIterationTime(took);
    }
    state.counters["requests"] = static_cast<double>(state.range(0)) * each;
}

void parallel_library(benchmark::State &state)
{
    simulator();
    bench::worker_pool pool(static_cast<int>(state.range(0)), [](int) -> bench::worker_pool::request {
        uint32_t session = own_session();
        if (session == VSAN_HOST_BIND_FAILED)
            return nullptr;
        return [session] { return request(session, bench::kNameToId); };
    });
    run_rounds(state, pool, bench::scaled(400));
}

void parallel_raw(benchmark::State &state)
{
    bench::worker_pool pool(static_cast<int>(state.range(0)), [](int) -> bench::worker_pool::request {
        auto peer = std::make_shared<bench::raw_peer>(bench::server_cpu(),
                                                      bench::kFrameHeader + bench::kNameToId.request,
                                                      bench::kFrameHeader + bench::kNameToId.reply);
        return [peer] { return peer->round_trip(); };
    });
    run_rounds(state, pool, bench::scaled(400));
}

// The syscall probe that bench/run traces: args: requests.  Starts its own
// simulator, makes that many name-to-id requests and returns 0.
double syscall_probe(const std::vector<std::string> &args)
{
    uint32_t n = static_cast<uint32_t>(std::stoul(args.at(0)));
    bench::sim_env sim(bench::round_trip_seed());
    for (uint32_t k = 0; k < 5; k++)
        if (!request(VSAN_LIB_SESSION, bench::kNameToId))
            return -1;
    for (uint32_t k = 0; k < n; k++)
        if (!request(VSAN_LIB_SESSION, bench::kNameToId))
            return -1;
    return 0;
}

const bool registered = bench::register_measurement("syscall_probe", &syscall_probe);

void clients(benchmark::internal::Benchmark *b)
{
    b->Arg(1)->Arg(4)->Arg(16)->UseManualTime();
}

} // namespace

BENCHMARK_CAPTURE(library, name_to_id, bench::kNameToId)->Name("roundtrip/name_to_id");
BENCHMARK_CAPTURE(raw, name_to_id, bench::kNameToId)->Name("floor/roundtrip/name_to_id");
BENCHMARK_CAPTURE(library, is_vsan_active, bench::kIsVsanActive)->Name("roundtrip/is_vsan_active");
BENCHMARK_CAPTURE(raw, is_vsan_active, bench::kIsVsanActive)->Name("floor/roundtrip/is_vsan_active");
BENCHMARK_CAPTURE(library, query_107, bench::kQuery107)->Name("roundtrip/query_107");
BENCHMARK_CAPTURE(raw, query_107, bench::kQuery107)->Name("floor/roundtrip/query_107");
BENCHMARK(parallel_library)->Name("parallel/name_to_id")->Apply(clients);
BENCHMARK(parallel_raw)->Name("floor/parallel/name_to_id")->Apply(clients);
