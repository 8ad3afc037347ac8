// The test kit's costs, each beside a plain round trip of the same run:
// a name_to_id answered by an expectation (the simulator's own answer
// from named fields), one answered by a handler in this process (the C
// kit's, vsan_sim_on), and a fresh simulator per test (started and
// stopped, and taken from a pool started ahead).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/cpus.hpp"
#include "support/main.hpp"
#include "support/paired.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.h"

namespace {

constexpr uint32_t kBlock = 64;

// The vsan-simd of this build.
vsan_sim *start(const std::string &seed)
{
    vsan_sim_options o = {seed.c_str(), nullptr, VSAN_SIMD_PATH};
    return vsan_sim_start_opts(&o);
}

// A simulator of the kit's own, with a session bound to it.
struct kit_sim {
    vsan_sim *sim = nullptr;
    uint32_t session = VSAN_HOST_BIND_FAILED;
    kit_sim()
    {
        const std::string seed = bench::round_trip_seed();
        sim = start(seed);
        if (!sim)
            return;
        bench::pin_process(vsan_sim_pid(sim), bench::server_cpu());
        session = vsan_host_open("vsan bench kit", vsan_sim_runtime_dir(sim), 1, 10000);
    }
    ~kit_sim() { vsan_sim_stop(sim); }
    bool ok() const { return sim && session != VSAN_HOST_BIND_FAILED; }
    bool request() const { return bench::library_request(session, bench::kNameToId); }
};

kit_sim &plain()
{
    static kit_sim s;
    return s;
}

void expectation(benchmark::State &state)
{
    static kit_sim expected;
    static bool set = [] {
        vsan_sim_field id = {"vsan", bench::kVsanId, nullptr, nullptr, 0};
        vsan_sim_answer reply = {VSAN_SIM_REPLY, 0, nullptr, 0, &id, 1, 0};
        vsan_sim_expectation e = {nullptr, "name_to_id", nullptr, 0, nullptr, VSAN_SIM_TIMES_AT_LEAST, 0, 0,
                                  nullptr, 0, &reply};
        return expected.ok() && vsan_sim_expect(expected.sim, &e, nullptr) == 0;
    }();
    if (!set || !plain().ok() || !expected.request()) {
        state.SkipWithError(vsan_sim_last_error());
        return;
    }
    bench::run_paired(state, {[] { return expected.request(); }, vsan_sim_pid(expected.sim)},
                      {[] { return plain().request(); }, vsan_sim_pid(plain().sim)}, kBlock);
}

int answer_id(void *, const vsan_sim_call *, vsan_sim_handler_answer *answer)
{
    static const vsan_sim_field id = {"vsan", bench::kVsanId, nullptr, nullptr, 0};
    answer->action = VSAN_SIM_REPLY;
    answer->fields = &id;
    answer->field_count = 1;
    return 0;
}

void handler(benchmark::State &state)
{
    static kit_sim handled;
    static bool set = handled.ok() && vsan_sim_on(handled.sim, "name_to_id", answer_id, nullptr) == 0;
    if (!set || !plain().ok() || !handled.request()) {
        state.SkipWithError(vsan_sim_last_error());
        return;
    }
    bench::run_paired(state, {[] { return handled.request(); }, vsan_sim_pid(handled.sim)},
                      {[] { return plain().request(); }, vsan_sim_pid(plain().sim)}, kBlock);
}

// A test's simulator: started (ready), one request served, stopped.
void fresh(benchmark::State &state)
{
    const std::string seed = bench::round_trip_seed();
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        vsan_sim *sim = start(seed);
        if (!sim) {
            state.SkipWithError("vsan-simd did not start");
            return;
        }
        vsan_sim_stop(sim);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

// The same from a pool started ahead: the next test's simulator starts
// while this one runs (a test's own work stands in for a request here).
void fresh_from_pool(benchmark::State &state)
{
    const std::string seed = bench::round_trip_seed();
    vsan_sim_options o = {seed.c_str(), nullptr, VSAN_SIMD_PATH};
    vsan_sim_pool *pool = vsan_sim_pool_new(&o);
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        vsan_sim *sim = vsan_sim_pool_take(pool);
        if (!sim) {
            state.SkipWithError("vsan-simd did not start");
            break;
        }
        uint32_t s = vsan_host_open("vsan bench test", vsan_sim_runtime_dir(sim), 1, 10000);
        bool ok = s != VSAN_HOST_BIND_FAILED && bench::library_request(s, bench::kNameToId);
        vsan_host_unbind(s);
        vsan_sim_pool_give_back(pool, sim);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (!ok) {
            state.SkipWithError("the fresh simulator did not answer");
            break;
        }
        // The rest of a test: long enough for the next simulator to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vsan_sim_pool_free(pool);
}

} // namespace

BENCHMARK(expectation)->Name("kit/expectation/name_to_id")->UseManualTime();
BENCHMARK(handler)->Name("kit/handler/name_to_id")->UseManualTime();
BENCHMARK(fresh)->Name("kit/fresh_simulator")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fresh_from_pool)->Name("kit/fresh_simulator_pooled")->UseManualTime()->Unit(benchmark::kMillisecond);


