// Acknowledged changes with --state (SQLite, one committed transaction per
// change before the reply) and without it, with 10 and with 4,000 VSANs
// in the database: a VSAN create, an attribute set, a port update.  Each
// measurement runs in a new process with a simulator of its own (the host
// platform binds to one runtime directory per process), seeded with VSANs
// 1..n, port 1 in VSAN 10, and times its changes alone.  The durable cost
// of a change is the time with --state less the time without.  Beside it,
// durable/fsync is a 4 KiB append and fdatasync of a file in the same
// directory: the one flush a commit cannot do without.
//
// The state files live in $VSAN_BENCH_STATE_DIR, else /var/tmp: a disk,
// not a tmpfs, where a flush costs what it costs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fresh.hpp"
#include "support/main.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "vsan.h"

namespace {

using clock_type = std::chrono::steady_clock;
using args_type = std::vector<std::string>;

std::string state_dir()
{
    const char *d = std::getenv("VSAN_BENCH_STATE_DIR");
    return d && *d ? d : "/var/tmp";
}

std::string seed_with(uint32_t vsans)
{
    std::string s = R"({"vsans": [)";
    for (uint32_t id = 1; id <= vsans; id++) {
        if (id > 1)
            s += ", ";
        std::string name = id == bench::kVsanId ? bench::kVsanName : "v" + std::to_string(id);
        s += R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + "\"}";
    }
    return s + R"(], "ports": [{"port": 1, "vsan": )" + std::to_string(bench::kVsanId) + "}]}";
}

enum class change : uint32_t { create, attribute_set, port_update };

constexpr uint32_t kFirstNewVsan = 4001; // above both databases' VSANs
constexpr uint32_t kAttr = 100;

// Carries out change number k; only the change itself counts toward took.
bool make_change(change c, uint32_t k, double &took)
{
    auto t = clock_type::now();
    uint32_t status = 0;
    switch (c) {
    case change::create: {
        uint32_t id = kFirstNewVsan + k % 90;
        status = vsan_create(VSAN_LIB_SESSION, id, ("new" + std::to_string(id)).c_str(), 0);
        took += std::chrono::duration<double>(clock_type::now() - t).count();
        return status == 0 && vsan_remove(VSAN_LIB_SESSION, id) == 0;
    }
    case change::attribute_set: {
        uint32_t value = k;
        vsan_attr node{nullptr, 0, kAttr, 4, &value};
        vsan_attr *list = &node;
        uint32_t vsan = bench::kVsanId;
        status = vsan_search_and_update(VSAN_LIB_SESSION, &vsan, &list);
        break;
    }
    case change::port_update: {
        vsan_port_id port{{0, 0, 0, 1, 0, 0, 0, 0}};
        status = vsan_update_port_membership(VSAN_LIB_SESSION, port, k % 2 ? bench::kVsanId + 1 : bench::kVsanId);
        break;
    }
    }
    took += std::chrono::duration<double>(clock_type::now() - t).count();
    return status == 0;
}

// args: change, VSANs in the database, with state (0/1), changes.
// Returns seconds per change.
double measure_changes(const args_type &args)
{
    auto c = static_cast<change>(std::stoul(args.at(0)));
    auto vsans = static_cast<uint32_t>(std::stoul(args.at(1)));
    bool durable = args.at(2) == "1";
    auto count = static_cast<uint32_t>(std::stoul(args.at(3)));

    std::string file;
    std::vector<std::string> sim_args;
    if (durable) {
        file = state_dir() + "/vsan-bench-state-" + std::to_string(getpid()) + ".db";
        sim_args = {"--state", file};
    }
    double result = -1;
    {
        bench::sim_env sim(seed_with(vsans), sim_args);
        double warm = 0, took = 0;
        bool ok = true;
        for (uint32_t k = 0; k < 5 && ok; k++)
            ok = make_change(c, k, warm);
        for (uint32_t k = 0; k < count && ok; k++)
            ok = make_change(c, k + 5, took);
        if (ok)
            result = took / count;
    }
    if (durable)
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            unlink((file + suffix).c_str());
    return result;
}

const bool registered = bench::register_measurement("durable_changes", &measure_changes);

// One change kind in four settings (with and without --state, 10 and
// 4,000 VSANs), each a new process per iteration, their order turning
// every iteration so that the disk's slow moments fall on all of them.
// Counters, per change: "state_10", "state_4000", "memory_10",
// "memory_4000", the durable costs "durable_10" and "durable_4000" (state
// less memory), and "ratio" (durable_4000 / durable_10).
void changes(benchmark::State &state, change c)
{
    struct setting {
        const char *name;
        uint32_t vsans;
        bool durable;
        double sum = 0;
    };
    setting settings[] = {{"state_10", 10, true}, {"state_4000", 4000, true}, {"memory_10", 10, false},
                          {"memory_4000", 4000, false}};
    size_t first = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (size_t k = 0; k < 4; k++) {
            setting &st = settings[(first + k) % 4];
            args_type args{std::to_string(static_cast<uint32_t>(c)), std::to_string(st.vsans),
                           st.durable ? "1" : "0", std::to_string(bench::scaled(st.durable ? 100 : 1000))};
            double took = bench::in_new_process("durable_changes", args);
            if (took < 0) {
                state.SkipWithError("the measuring process failed");
                return;
            }
            st.sum += took;
            iteration += took;
        }
        first = (first + 1) % 4;
        state.SetIterationTime(iteration);
    }
    auto n = static_cast<double>(state.iterations());
    for (const setting &st : settings)
        state.counters[st.name] = st.sum / n;
    double d10 = (settings[0].sum - settings[2].sum) / n, d4000 = (settings[1].sum - settings[3].sum) / n;
    state.counters["durable_10"] = d10;
    state.counters["durable_4000"] = d4000;
    if (d10 > 0)
        state.counters["ratio"] = d4000 / d10;
}

void fsync_floor(benchmark::State &state)
{
    std::string file = state_dir() + "/vsan-bench-fsync-" + std::to_string(getpid());
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create a file in the state directory");
        return;
    }
    std::vector<char> page(4096, 'x');
    uint32_t appended = 0;
    for (auto _ : state) {
        if (++appended == 1024) {
            appended = 0;
            state.PauseTiming();
            (void)!ftruncate(fd, 0);
            lseek(fd, 0, SEEK_SET);
            state.ResumeTiming();
        }
        if (write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()) || fdatasync(fd) != 0) {
            state.SkipWithError("write or fdatasync failed");
            break;
        }
    }
    close(fd);
    unlink(file.c_str());
}

void settings(benchmark::internal::Benchmark *b)
{
    b->UseManualTime()->Iterations(bench::quick() ? 1 : 4);
}

} // namespace

BENCHMARK_CAPTURE(changes, create, change::create)->Name("durable/create")->Apply(settings);
BENCHMARK_CAPTURE(changes, attribute_set, change::attribute_set)->Name("durable/attribute_set")->Apply(settings);
BENCHMARK_CAPTURE(changes, port_update, change::port_update)->Name("durable/port_update")->Apply(settings);
BENCHMARK(fsync_floor)->Name("durable/fsync");
