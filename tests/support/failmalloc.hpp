// Allocation-failure injection for the library under test.  The test binary
// interposes malloc/calloc/realloc; only calls made from libvsan.so's own
// code are counted, so the test's and the fake platform's allocations are
// never failed.
#pragma once

#include <functional>

namespace failmalloc {

// Starts counting afresh; the nth allocation made by the library from now
// on (1-based) fails, and every one after it succeeds.  0 only counts.
void fail_nth(int n);
// Allocations made by the library since the last fail_nth().
int count();
// Disarms and stops counting.
void disarm();
// Counts (and fails) allocations from any code, not only the library's:
// for sweeps over other libraries of the process while they are called.
void count_everywhere(bool on);

// Runs body once per allocation that body makes in the library, failing
// that allocation, until a run makes fewer allocations than the index that
// was to fail.  Returns the number of allocations the clean run made.
int for_each_failure(const std::function<void(int nth)> &body);

} // namespace failmalloc
