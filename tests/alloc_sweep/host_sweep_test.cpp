// The host platform under memory exhaustion: every allocation made while a
// session is bound, used and unbound (its own, the library's over it, the
// C++ runtime's on its behalf) is failed in turn.  Each failure must be a
// clear error of the call that met it, the session must serve the same
// call once memory is back, and unbinding must leave no descriptor behind
// (memory leaks are the sanitizer's and valgrind's to find).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failmalloc.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

const char *const kSeed = R"({"vsans": [{"id": 1, "name": "default"}, {"id": 10, "name": "east"}],
                              "ports": [{"port": 4096, "vsan": 10}]})";

// Open descriptors, counted without allocating (the sweep is counting).
int open_fds()
{
    int n = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}

// One call of the walk: its name, and the call, true when it succeeded.
struct step {
    const char *name;
    std::function<bool()> call;
};

class HostAllocSweep : public ::testing::Test {
protected:
    vsan::sim::testing::simulator sim{{.seed = kSeed}};
    uint32_t session = VSAN_HOST_BIND_FAILED;

    std::vector<step> walk()
    {
        return {
            {"bind",
             [this] {
                 uint8_t block[24] = {};
                 session = mts_bind(4, 0xFFFFFFFFu, block, "alloc sweep");
                 return session != VSAN_HOST_BIND_FAILED;
             }},
            {"name to id",
             [this] {
                 uint32_t id = 0;
                 return vsan_name_to_id(session, "east", &id) == 0 && id == 10;
             }},
            {"port membership",
             [this] {
                 uint32_t vsan = 0;
                 return vsan_get_port_membership(session, 4096, &vsan) == 0 && vsan == 10;
             }},
            {"listing",
             [this] {
                 void *entries = nullptr;
                 uint32_t count = 0;
                 uint32_t st = vsan_get_per_vsan_membership_info(session, 10, &entries, &count);
                 std::free(entries);
                 return st == 0;
             }},
            {"library session",
             [] {
                 uint32_t id = 0;
                 return vsan_name_to_id(VSAN_LIB_SESSION, "default", &id) == 0 && id == 1;
             }},
            {"unbind", [this] { return vsan_host_unbind(session) == 0; }},
        };
    }
};

TEST_F(HostAllocSweep, EveryFailedAllocationIsAClearErrorAndTheSessionServesOn)
{
    // The library's own session, once bound, stays: bind it first so that
    // the descriptor count compares like with like.
    uint32_t id = 0;
    ASSERT_EQ(vsan_name_to_id(VSAN_LIB_SESSION, "default", &id), 0u);
    const int fds = open_fds();

    const std::vector<step> steps = walk(); // made before counting starts
    int failed_calls = 0;
    failmalloc::count_everywhere(true);
    int made = failmalloc::for_each_failure([&](int nth) {
        for (const step &s : steps) {
            errno = 0;
            if (s.call())
                continue;
            int err = errno;
            failed_calls++;
            EXPECT_GE(failmalloc::count(), nth) << s.name << " failed with nothing failed, at allocation " << nth;
            if (std::strcmp(s.name, "bind") == 0)
                EXPECT_EQ(err, ENOMEM) << "bind at allocation " << nth;
            // The one failure is spent: the same call on the same session succeeds.
            EXPECT_TRUE(s.call()) << s.name << " after a failure at allocation " << nth;
        }
        EXPECT_EQ(open_fds(), fds) << "descriptors after a failure at allocation " << nth;
    });
    failmalloc::count_everywhere(false);
    // Some calls absorb a failure (a cached buffer, a retry): the rest must
    // have failed, and so many allocations are not all absorbed.
    EXPECT_GT(failed_calls, made / 4) << made << " allocations, " << failed_calls << " failed calls";
    RecordProperty("allocations", made);
    RecordProperty("failed_calls", failed_calls);
}

} // namespace
