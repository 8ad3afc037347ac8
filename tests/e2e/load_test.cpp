// Many clients at once, and clients that die: no reply is lost or crossed,
// and the simulator serves on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <signal.h>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using vsan::sim::testing::simulator;

constexpr uint32_t lib = VSAN_LIB_SESSION;

// One client process: its own VSAN, then requests from several threads on
// the library's one session, each checking that the answer is its own.
int client(unsigned n, int requests, unsigned threads)
{
    uint32_t vsan = 100 + n;
    std::string name = "load-" + std::to_string(n);
    if (vsan_create(lib, vsan, name.c_str(), 0) != VSAN_OK)
        return 2;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < requests / static_cast<int>(threads); ++i) {
                uint32_t id = 0, state = 0;
                bool ok = (i + t) % 2 == 0 ? vsan_name_to_id(lib, name.c_str(), &id) == VSAN_OK && id == vsan
                                           : get_vsan_state(lib, vsan, &state) == VSAN_OK;
                if (!ok)
                    failures.fetch_add(1);
            }
        });
    }
    for (auto &w : workers)
        w.join();
    return failures.load() == 0 ? 0 : 3;
}

TEST(Load, SixteenClientProcessesOfAThousandRequestsEach)
{
    simulator sim;
    constexpr unsigned processes = 16;
    std::vector<pid_t> pids;
    for (unsigned n = 0; n < processes; ++n)
        pids.push_back(e2e::start_child([n] { return client(n, 1000, 4); }));
    for (unsigned n = 0; n < processes; ++n)
        EXPECT_EQ(e2e::wait_child(pids[n]), 0) << "client " << n;

    raw_client c(sim.runtime_dir());
    auto vsans = c.control({{"op", "dump"}})["state"]["vsans"];
    EXPECT_EQ(vsans.size(), processes);
}

TEST(Load, ClientKilledMidRequestLeavesTheSimulatorServing)
{
    simulator sim({.seed = R"({"vsans": [{"id": 5, "name": "five"}]})"});
    raw_client c(sim.runtime_dir(), "observer");
    // The victim's request and the observer's later one are held back alike,
    // so the victim's reply is due (to a dead peer) before the observer's.
    ASSERT_EQ(c.control({{"op", "fault_set"}, {"opcode", 108}, {"delay_ms", 100}, {"count", 2}})["ok"], true);
    pid_t victim = e2e::start_child([] {
        uint32_t state;
        get_vsan_state(lib, 5, &state);
        return 0;
    });
    ASSERT_TRUE(e2e::wait_logged(c, 108));
    kill(victim, SIGKILL);
    EXPECT_EQ(e2e::wait_child(victim), 128 + SIGKILL);

    e2e::bytes reply = c.request(108, {0, 0, 0, 5});
    EXPECT_EQ(reply.size(), 4u);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK);
    EXPECT_EQ(id, 5u);
}

TEST(Load, ClientKilledWhileStreamingRequestsLeavesTheSimulatorServing)
{
    simulator sim;
    pid_t victim = e2e::start_child([dir = sim.runtime_dir()] {
        raw_client c(dir, "victim");
        for (uint32_t token = 1;; ++token) // never reads its replies
            c.send(vsan::host::kind::request, 7, token, {});
        return 0;
    });
    raw_client c(sim.runtime_dir());
    ASSERT_TRUE(e2e::wait_logged(c, 7));
    kill(victim, SIGKILL);
    EXPECT_EQ(e2e::wait_child(victim), 128 + SIGKILL);
    EXPECT_EQ(vsan_create(lib, 7, "seven", 0), VSAN_OK);
}

} // namespace
