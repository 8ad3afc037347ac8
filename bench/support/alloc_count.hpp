// Counts the heap allocations of the benchmark process (malloc, calloc,
// realloc, from any library) by defining them in the executable over
// glibc's own entry points.  Under AddressSanitizer, which owns malloc
// itself, nothing is counted and available() is false.
#pragma once

#include <cstdint>

namespace bench {

bool allocations_counted();
// Allocations made so far by this process.
uint64_t allocations();

} // namespace bench
