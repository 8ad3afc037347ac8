// One request round trip through libvsan and the host platform against
// vsan-simd, paired with the raw SOCK_SEQPACKET ping-pong of the same
// datagram sizes (support/paired.hpp), and 1, 4 and 16 clients in
// parallel, their rounds taken in turns with as many raw pairs.  The
// benchmark process is client 0 on client_cpu(0); parallel client i runs
// on client_cpu(i); vsan-simd and every raw answering process run on
// server_cpu(), so that the serving side has one CPU in both.  The
// allocations counter is heap allocations per request in the client.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/alloc_count.hpp"
#include "support/cpus.hpp"
#include "support/fresh.hpp"
#include "support/main.hpp"
#include "support/paired.hpp"
#include "support/raw_peer.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "support/workers.hpp"
#include "vsan.h"
#include "vsan_host.h"

namespace {

using bench::shape;

// Round trips per block of a paired measurement.
constexpr uint32_t kBlock = 64;

bench::sim_env &simulator()
{
    static bench::sim_env sim(bench::round_trip_seed());
    return sim;
}

// The library's round trip and the raw ping-pong, in alternating blocks.
void round_trip(benchmark::State &state, shape s)
{
    bench::sim_env &sim = simulator();
    if (!bench::library_request(VSAN_LIB_SESSION, s)) {
        state.SkipWithError("the request failed");
        return;
    }
    bench::raw_peer peer(bench::server_cpu(), bench::kFrameHeader + s.request, bench::kFrameHeader + s.reply);
    // Allocations are counted around each request alone.
    uint64_t allocations = 0, requests = 0;
    auto once = [&] {
        uint64_t before = bench::allocations();
        bool ok = bench::library_request(VSAN_LIB_SESSION, s);
        allocations += bench::allocations() - before;
        requests++;
        return ok;
    };
    bench::run_paired(state, {once, sim.pid()}, {[&peer] { return peer.round_trip(); }, peer.pid()}, kBlock);
    if (bench::allocations_counted() && requests > 0)
        state.counters["allocations"] =
            benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(requests));
}

// ---- parallel clients ------------------------------------------------------

uint32_t own_session()
{
    uint8_t block[24] = {};
    return mts_bind(4, 0xFFFFFFFFu, block, "vsan bench client");
}

bench::worker_pool::request library_client(int)
{
    uint32_t session = own_session();
    if (session == VSAN_HOST_BIND_FAILED)
        return nullptr;
    return [session] { return bench::library_request(session, bench::kNameToId); };
}

bench::worker_pool::request raw_client(int)
{
    auto peer = std::make_shared<bench::raw_peer>(bench::server_cpu(), bench::kFrameHeader + bench::kNameToId.request,
                                                  bench::kFrameHeader + bench::kNameToId.reply);
    return [peer] { return peer->round_trip(); };
}

// n library clients and n raw pairs, their rounds taken in turns; the
// counters are requests per second in all: "mine", "floor", "ratio".
void parallel(benchmark::State &state)
{
    simulator();
    auto n = static_cast<int>(state.range(0));
    bench::worker_pool lib(n, library_client), raw(n, raw_client);
    uint32_t each = bench::scaled(200);
    double lib_s = 0, raw_s = 0;
    bool lib_first = true;
    for (auto _ : state) {
        double a = lib_first ? lib.round(each) : raw.round(each);
        double b = lib_first ? raw.round(each) : lib.round(each);
        double l = lib_first ? a : b, r = lib_first ? b : a;
        lib_first = !lib_first;
        if (l < 0 || r < 0) {
            state.SkipWithError("a client's request failed");
            return;
        }
        state.SetIterationTime(l);
        lib_s += l;
        raw_s += r;
    }
    double requests = static_cast<double>(state.iterations()) * n * each;
    if (lib_s > 0 && raw_s > 0) {
        state.counters["mine"] = requests / lib_s;
        state.counters["floor"] = requests / raw_s;
        state.counters["ratio"] = raw_s / lib_s;
    }
}

// The syscall probe that bench/run traces: args: requests.  Starts its own
// simulator, makes that many name-to-id requests and returns 0.
double syscall_probe(const std::vector<std::string> &args)
{
    uint32_t n = static_cast<uint32_t>(std::stoul(args.at(0)));
    bench::sim_env sim(bench::round_trip_seed());
    for (uint32_t k = 0; k < 5; k++)
        if (!bench::library_request(VSAN_LIB_SESSION, bench::kNameToId))
            return -1;
    for (uint32_t k = 0; k < n; k++)
        if (!bench::library_request(VSAN_LIB_SESSION, bench::kNameToId))
            return -1;
    return 0;
}

const bool registered = bench::register_measurement("syscall_probe", &syscall_probe);

} // namespace

BENCHMARK_CAPTURE(round_trip, name_to_id, bench::kNameToId)->Name("roundtrip/name_to_id")->UseManualTime();
BENCHMARK_CAPTURE(round_trip, is_vsan_active, bench::kIsVsanActive)->Name("roundtrip/is_vsan_active")->UseManualTime();
BENCHMARK_CAPTURE(round_trip, query_107, bench::kQuery107)->Name("roundtrip/query_107")->UseManualTime();
BENCHMARK(parallel)->Name("parallel/name_to_id")->Arg(1)->Arg(4)->Arg(16)->UseManualTime();
