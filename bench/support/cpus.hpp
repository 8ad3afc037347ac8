// Which CPU each process of a measurement runs on.  A request and its floor
// are always placed the same way: the serving side (vsan-simd, the raw echo
// peer, the D-Bus service) on server_cpu(), client i on client_cpu(i), the
// D-Bus broker on broker_cpu().  Placement is by sched_setaffinity on every
// thread of the process, from the CPUs this benchmark was allowed at start
// (so `taskset -c 2-9 bench/run` confines the whole run).
#pragma once

#include <sys/types.h>

#include <vector>

namespace bench {

// The CPUs the benchmark process was allowed when it started, ascending.
const std::vector<int> &usable_cpus();

int server_cpu();
int client_cpu(int i);
int broker_cpu();

// Pins the calling thread.
void pin_self(int cpu);
// Pins every thread of process pid.
void pin_process(pid_t pid, int cpu);

} // namespace bench
