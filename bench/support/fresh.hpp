// Runs a measurement in a new process of its own, for state that a
// process sets up once and never again (the MVSAN table).  The process is
// this benchmark binary run anew (not a fork, whose copy-on-write faults
// would be timed as the measurement's own): main() sees the measurement's
// name first on its command line and runs it instead of the benchmarks.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A measurement: takes its arguments, returns seconds (negative: failed).
using measurement = double (*)(const std::vector<std::string> &args);

// Registers a measurement under name; use at namespace scope:
//   const bool registered = bench::register_measurement("x", &x);
bool register_measurement(const std::string &name, measurement m);

// Runs measurement name with args in a new process; returns its seconds, or
// a negative number when it failed.
double in_new_process(const std::string &name, const std::vector<std::string> &args);

// Called by main: runs the measurement named by argv[1] when there is one
// and returns true (its result written on stdout), false otherwise.
bool run_measurement(int argc, char **argv);

} // namespace bench
