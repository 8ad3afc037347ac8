// Shared start of every benchmark binary.
#pragma once

#include <cstdint>

namespace bench {

// True under VSAN_BENCH_QUICK=1 (the CI smoke): batches shrink so that a
// binary runs each benchmark for a moment only.
bool quick();

// n, or a small fraction of it in quick mode.
uint32_t scaled(uint32_t n);

} // namespace bench
