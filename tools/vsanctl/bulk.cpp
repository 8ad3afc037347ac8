/*
 * Runs a caller's request for one VSAN after another and records which ids succeeded and where it
 * stopped.
 */
#include "bulk.hpp"

#include <cstdio>
#include <unistd.h>

namespace vsanctl {

namespace {

constexpr size_t progress_from = 20; // fewer requests end before a line would help

} // namespace

bulk_result for_each_vsan(const vsan_set &set, const char *verb, const std::function<uint32_t(uint32_t)> &step)
{
    std::vector<uint32_t> ids = vsan_ids(set);
    bool progress = ids.size() >= progress_from && isatty(STDERR_FILENO);
    bulk_result result;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (progress)
            (void)std::fprintf(stderr, "\r%s VSAN %u (%zu of %zu)", verb, ids[i], i + 1, ids.size());
        uint32_t status = step(ids[i]);
        // The failing id goes to failed_vsan and not to done: for 1, 2, 3 with a failure at 2,
        // done holds 1 and 3 is not tried.
        if (status != 0) {
            result.failed = true;
            result.failed_vsan = ids[i];
            result.status = status;
            break;
        }
        result.done.push_back(ids[i]);
    }
    // Erases the progress line after a failure too, so that later output starts on an empty line.
    if (progress)
        (void)std::fprintf(stderr, "\r\033[K");
    return result;
}

} // namespace vsanctl
