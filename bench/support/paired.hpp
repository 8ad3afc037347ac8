// A measurement and its floor (or peer), timed in alternating blocks in
// the same benchmark, so that a load that comes and goes on a shared
// machine weighs on both alike.  Each iteration runs a block of the
// measured way and a block of the floor, in turns first and second.
//
// Counters, per operation: "mine" and "floor" (seconds of wall time),
// "ratio" (mine / floor), and the CPU time the client (this thread) and
// the serving process spent: "cpu_client", "cpu_server", "floor_cpu_client",
// "floor_cpu_server" (seconds).  The iteration time is the measured block's.
#pragma once

#include <sys/types.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

namespace bench {

struct way {
    std::function<bool()> once; // one operation; false when it failed
    pid_t server = 0;           // the process that serves it, 0 for none
};

void run_paired(benchmark::State &state, const way &mine, const way &floor, uint32_t block);

// CPU time a process (every thread) or this thread has run, in ns.
uint64_t cpu_ns_of(pid_t pid);
uint64_t cpu_ns_of_this_thread();

} // namespace bench
