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
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"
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

// User and kernel CPU time of a process so far, in clock ticks, from
// /proc/PID/stat (fields 14 and 15).
std::pair<uint64_t, uint64_t> user_and_kernel_ticks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = text.rfind(')'); // the command name may hold spaces
    std::istringstream rest(p == std::string::npos ? std::string() : text.substr(p + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return {utime, stime};
}

// vsan-simd's user-space CPU against its kernel CPU over a run of
// name_to_id round trips: the part of a request that is the simulator's
// own code rather than the socket's.  Ticks are coarse (10 ms), so the run
// is long enough for some hundreds of them.
void server_cpu(benchmark::State &state)
{
    bench::sim_env &sim = simulator();
    auto [u0, k0] = user_and_kernel_ticks(sim.pid());
    for (auto _ : state)
        if (!bench::library_request(VSAN_LIB_SESSION, bench::kNameToId)) {
            state.SkipWithError("the request failed");
            return;
        }
    auto [u1, k1] = user_and_kernel_ticks(sim.pid());
    if (k1 > k0)
        state.counters["user_over_kernel"] =
            static_cast<double>(u1 - u0) / static_cast<double>(k1 - k0);
    state.counters["server_ticks"] = static_cast<double>((u1 - u0) + (k1 - k0));
}

// The raw ping-pong with the waiting of the host transport and vsan-simd
// (poll and epoll_wait before each receive) beside the floor: what the
// waiting alone costs.  It explains the round-trip rows; it is no row.
void waiting(benchmark::State &state)
{
    const shape &s = bench::kNameToId;
    bench::raw_peer polled(bench::server_cpu(), bench::kFrameHeader + s.request, bench::kFrameHeader + s.reply,
                           bench::raw_peer::waits::in_poll);
    bench::raw_peer peer(bench::server_cpu(), bench::kFrameHeader + s.request, bench::kFrameHeader + s.reply);
    bench::run_paired(state, {[&polled] { return polled.round_trip(); }, polled.pid()},
                      {[&peer] { return peer.round_trip(); }, peer.pid()}, kBlock);
}

// ---- parked waits ----------------------------------------------------------

// Parks n wait_calls on the simulator of dir, each for a name_to_id of a
// name that is never asked, on a connection that is kept open (and never
// read); its descriptor, -1 on failure.
int park_waits(const std::string &dir, int n)
{
    int fd = -1;
    if (vsan::host::connect_seqpacket(vsan::host::manager_socket_path(dir, 1).c_str(), fd) != 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        std::string wait = R"({"op":"wait_call","request":"name_to_id","timeout_ms":3600000,"args":{"name":"w)" +
                           std::to_string(i) + R"("}})";
        vsan::host::header h{vsan::host::kind::control, 0, vsan::host::control_op::control, static_cast<uint32_t>(i + 1), 0};
        if (vsan::host::send_datagram(fd, h, wait.data(), wait.size()) != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// name_to_id round trips against a simulator with 1,024 wait_calls parked
// (the most there may be, each for a name_to_id of its own name), paired
// with the same round trips against one with none: what parked waits cost
// every request.
uint32_t own_session();

void parked_waits(benchmark::State &state)
{
    // Made once for every repetition: a session of each simulator, bound
    // while VSAN_RUNTIME_DIR names it.
    struct pair_of_sims {
        bench::sim_env &plain = simulator();
        uint32_t without = own_session(); // the last simulator started is plain's
        bench::sim_env waited{bench::round_trip_seed()};
        uint32_t with = own_session();
        int waits = park_waits(waited.runtime_dir(), 1024);
    };
    static pair_of_sims sims;
    setenv("VSAN_RUNTIME_DIR", sims.plain.runtime_dir().c_str(), 1); // for the benchmarks after
    const uint32_t with = sims.with, without = sims.without;
    if (without == VSAN_HOST_BIND_FAILED || with == VSAN_HOST_BIND_FAILED || sims.waits < 0 ||
        !bench::library_request(with, bench::kNameToId)) {
        state.SkipWithError("no simulator with parked waits");
        return;
    }
    bench::run_paired(state, {[with] { return bench::library_request(with, bench::kNameToId); }, sims.waited.pid()},
                      {[without] { return bench::library_request(without, bench::kNameToId); }, sims.plain.pid()},
                      kBlock);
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

// The processes a raw client forked: its answering peers.
std::vector<pid_t> peers_of(const std::vector<pid_t> &workers)
{
    std::vector<pid_t> out;
    for (pid_t w : workers) {
        std::ifstream children("/proc/" + std::to_string(w) + "/task/" + std::to_string(w) + "/children");
        pid_t c;
        while (children >> c)
            out.push_back(c);
    }
    return out;
}

uint64_t cpu_ns_of_all(const std::vector<pid_t> &pids)
{
    uint64_t sum = 0;
    for (pid_t p : pids)
        sum += bench::cpu_ns_of(p);
    return sum;
}

// One round of a pool; adds the CPU time of the serving processes to cpu_ns.
double timed_round(bench::worker_pool &pool, uint32_t each, const std::vector<pid_t> &servers, uint64_t &cpu_ns)
{
    uint64_t before = cpu_ns_of_all(servers);
    double took = pool.round(each);
    cpu_ns += cpu_ns_of_all(servers) - before;
    return took;
}

// n library clients and n raw pairs, their rounds taken in turns; the
// counters are requests per second in all, "mine", "floor" and "ratio",
// and the share of one CPU that the serving side used meanwhile,
// "server_cpu_share" (vsan-simd) and "floor_server_cpu_share" (the raw
// peers, all on the same CPU): near 1, the server's CPU is the limit.
void parallel(benchmark::State &state)
{
    bench::sim_env &sim = simulator();
    auto n = static_cast<int>(state.range(0));
    bench::worker_pool lib(n, library_client), raw(n, raw_client);
    std::vector<pid_t> lib_servers{sim.pid()}, raw_servers = peers_of(raw.pids());
    uint32_t each = bench::scaled(200);
    double lib_s = 0, raw_s = 0;
    uint64_t lib_cpu = 0, raw_cpu = 0;
    bool lib_first = true;
    for (auto _ : state) {
        double l, r;
        if (lib_first) {
            l = timed_round(lib, each, lib_servers, lib_cpu);
            r = timed_round(raw, each, raw_servers, raw_cpu);
        } else {
            r = timed_round(raw, each, raw_servers, raw_cpu);
            l = timed_round(lib, each, lib_servers, lib_cpu);
        }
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
        state.counters["server_cpu_share"] = static_cast<double>(lib_cpu) * 1e-9 / lib_s;
        state.counters["floor_server_cpu_share"] = static_cast<double>(raw_cpu) * 1e-9 / raw_s;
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
BENCHMARK(waiting)->Name("waiting/name_to_id")->UseManualTime();
BENCHMARK(parked_waits)->Name("parked_waits/name_to_id")->UseManualTime();
BENCHMARK(server_cpu)->Name("server_cpu/name_to_id")->Iterations(bench::scaled(60000));
BENCHMARK(parallel)->Name("parallel/name_to_id")->Arg(1)->Arg(4)->Arg(16)->UseManualTime();
