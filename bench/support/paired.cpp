/*
 * Times two ways of doing an operation in alternating blocks and reports both per operation. Each
 * benchmark iteration runs one block of either way through run_block, which takes wall time from
 * the steady clock and CPU time from the schedstat files under /proc. The sums over all iterations
 * become the counters at the end; a failed operation ends the benchmark without them.
 */
#include "paired.hpp"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

namespace {

// The first field of a schedstat file: time on a CPU, in ns.
uint64_t schedstat_ns(const std::string &path)
{
    // Stays 0 when the file is missing or unreadable, so CPU counters then read 0 while the wall
    // times still hold.
    unsigned long long ns = 0;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%llu", &ns) != 1)
            ns = 0;
        (void)std::fclose(f);
    }
    return ns;
}

struct block_result {
    double wall = 0;
    uint64_t client_ns = 0, server_ns = 0;
    bool ok = true;
};

// Stops at the first failed operation and leaves ok false; the times then cover a partial block
// and the caller drops them.
block_result run_block(const way &w, uint32_t block)
{
    block_result r;
    // The CPU times are read outside the wall clock interval, so that opening files in /proc does
    // not count as wall time of the block.
    uint64_t c0 = cpu_ns_of_this_thread(), s0 = w.server ? cpu_ns_of(w.server) : 0;
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < block && r.ok; i++)
        r.ok = w.once();
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    r.client_ns = cpu_ns_of_this_thread() - c0;
    r.server_ns = w.server ? cpu_ns_of(w.server) - s0 : 0;
    return r;
}

} // namespace

// Sums the threads that exist at the moment of the call. The difference of two calls is the time
// spent between them only while no thread of the process exits. A process that is gone gives 0.
uint64_t cpu_ns_of(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    uint64_t sum = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                sum += schedstat_ns(dir + "/" + e->d_name + "/schedstat");
        closedir(d);
    }
    return sum;
}

uint64_t cpu_ns_of_this_thread() { return schedstat_ns("/proc/thread-self/schedstat"); }

void run_paired(benchmark::State &state, const way &mine, const way &floor, uint32_t block)
{
    block_result m_sum, f_sum;
    uint64_t ops = 0;
    bool mine_first = true;
    for (auto _ : state) {
        block_result m, f;
        if (mine_first) {
            m = run_block(mine, block);
            f = run_block(floor, block);
        } else {
            f = run_block(floor, block);
            m = run_block(mine, block);
        }
        // Swaps the order for the next iteration, so that neither way always gains or loses from
        // running second.
        mine_first = !mine_first;
        if (!m.ok || !f.ok) {
            state.SkipWithError(m.ok ? "the floor failed" : "the measured operation failed");
            return;
        }
        state.SetIterationTime(m.wall);
        m_sum.wall += m.wall;
        m_sum.client_ns += m.client_ns;
        m_sum.server_ns += m.server_ns;
        f_sum.wall += f.wall;
        f_sum.client_ns += f.client_ns;
        f_sum.server_ns += f.server_ns;
        // Counts operations, not blocks: 3 iterations with a block of 64 give 192, the divisor of
        // the per-operation counters.
        ops += block;
    }
    if (ops == 0)
        return;
    auto per = [ops](double v) { return benchmark::Counter(v / static_cast<double>(ops)); };
    state.counters["mine"] = per(m_sum.wall);
    state.counters["floor"] = per(f_sum.wall);
    // A ratio of sums, so long blocks weigh more: 2 and 4 ms against 1 and 4 ms give 6 / 5 = 1.2,
    // not the mean of 2 and 1.
    state.counters["ratio"] = m_sum.wall / f_sum.wall;
    state.counters["cpu_client"] = per(static_cast<double>(m_sum.client_ns) * 1e-9);
    state.counters["cpu_server"] = per(static_cast<double>(m_sum.server_ns) * 1e-9);
    state.counters["floor_cpu_client"] = per(static_cast<double>(f_sum.client_ns) * 1e-9);
    state.counters["floor_cpu_server"] = per(static_cast<double>(f_sum.server_ns) * 1e-9);
}

} // namespace bench
