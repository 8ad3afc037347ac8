// One request per VSAN of a set, in ascending order, stopping at the first
// failure; a progress line on a terminal when there are many.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ranges.hpp"

namespace vsanctl {

struct bulk_result {
    std::vector<uint32_t> done;
    bool failed = false;
    uint32_t failed_vsan = 0;
    uint32_t status = 0;
};

// step(vsan) returns the status of that VSAN's request; verb ("creating")
// names the progress line.
bulk_result for_each_vsan(const vsan_set &set, const char *verb, const std::function<uint32_t(uint32_t)> &step);

} // namespace vsanctl
