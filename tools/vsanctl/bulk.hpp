// One request per VSAN of a set, in ascending order: stopping at the first
// refusal, or with --continue going on past the refusals that only say a
// VSAN is already there or already gone; SIGINT and SIGTERM end the run
// after the request in flight (which they cut short), so that what was
// done can still be told.  A progress line on a terminal, a few times a
// second at most.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "context.hpp"
#include "ranges.hpp"

namespace vsanctl {

struct refusal {
    uint32_t vsan;
    uint32_t status;
};

struct bulk_result {
    size_t asked = 0;
    std::vector<uint32_t> done;
    std::vector<refusal> skipped; // refusals passed over (--continue)
    bool failed = false;          // stopped at a refusal or a failure
    refusal failure_at{0, 0};
    int signal = 0;               // the signal that interrupted the run, or 0
    uint32_t cut_short = 0;       // the VSAN whose request the signal cut short, or 0
};

// step(vsan) returns the status of that VSAN's request; verb ("creating")
// names the progress line; a status in tolerated is skipped, not a stop.
bulk_result for_each_vsan(context &ctx, const vsan_set &set, const char *verb,
                          const std::vector<uint32_t> &tolerated, const std::function<uint32_t(uint32_t)> &step);

} // namespace vsanctl
