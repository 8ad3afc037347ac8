// Acknowledged changes with --state (SQLite, one committed transaction per
// change before the reply) and without it, with 10 and with 4,000 VSANs
// in the database: a VSAN create, an attribute set, a port update.  Each
// measurement runs in a new process with a simulator of its own (the host
// platform binds to one runtime directory per process), seeded with VSANs
// 1..n, port 1 in VSAN 10.  Reported time is per change; the durable cost
// of a change is the difference between state/n and memory/n.  Beside it,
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

void changes(benchmark::State &state, change c, bool durable)
{
    auto vsans = static_cast<uint32_t>(state.range(0));
    args_type args{std::to_string(static_cast<uint32_t>(c)), std::to_string(vsans), durable ? "1" : "0",
                   std::to_string(bench::scaled(durable ? 100 : 2000))};
    for (auto _ : state) {
        double took = bench::in_new_process("durable_changes", args);
        if (took < 0) {
            state.SkipWithError("the measuring process failed");
            break;
        }
        state.SetIterationTime(took);
    }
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

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10)->Arg(4000)->UseManualTime()->Iterations(bench::quick() ? 1 : 3);
}

} // namespace

BENCHMARK_CAPTURE(changes, create_state, change::create, true)->Name("durable/create/state")->Apply(sizes);
BENCHMARK_CAPTURE(changes, create_memory, change::create, false)->Name("durable/create/memory")->Apply(sizes);
BENCHMARK_CAPTURE(changes, attr_state, change::attribute_set, true)->Name("durable/attribute_set/state")->Apply(sizes);
BENCHMARK_CAPTURE(changes, attr_memory, change::attribute_set, false)
    ->Name("durable/attribute_set/memory")
    ->Apply(sizes);
BENCHMARK_CAPTURE(changes, port_state, change::port_update, true)->Name("durable/port_update/state")->Apply(sizes);
BENCHMARK_CAPTURE(changes, port_memory, change::port_update, false)->Name("durable/port_update/memory")->Apply(sizes);
BENCHMARK(fsync_floor)->Name("durable/fsync");
