// Faults injected per opcode, as a client sees them through libvsan and the
// host platform: the statuses the library reports for each.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_host.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

constexpr uint32_t lib = VSAN_LIB_SESSION;
constexpr uint32_t refusal = 0x40190105;

const char *seed = R"({"vsans": [{"id": 5, "name": "five"}],
                       "faults": [{"opcode": 134, "truncate": 0}]})";

void set_fault(const std::string &dir, const json &fault)
{
    raw_client control(dir, "fault setter");
    json request = fault;
    request["op"] = "fault_set";
    ASSERT_EQ(control.control(request)["ok"], true);
}

TEST(Faults, ShortReplyIsAFailure)
{
    simulator sim({.seed = seed, .args = {"--fault", "109:truncate=6"}});
    uint32_t id = 77;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_ERR_FAILURE);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(vsan_create(lib, 6, "six", 0), VSAN_OK); // other opcodes are not touched
}

TEST(Faults, SeedFaultIsInForceFromTheStart)
{
    simulator sim({.seed = seed});
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(vsan_show_debug_flags(lib, &text), VSAN_ERR_FAILURE); // an empty reply holds no text
    EXPECT_EQ(text, nullptr);
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.control({{"op", "faults"}})["faults"], json::parse(R"([{"opcode":134,"request":"debug_flags","truncate":0}])"));
}

TEST(Faults, ErrorStatusIsPassedThroughAndChangesNothing)
{
    simulator sim({.seed = seed, .args = {"--fault", "110:status=0x40190105,count=1", "--fault", "109:status=9"}});
    EXPECT_EQ(vsan_create(lib, 10, "ten", 0), refusal);
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), 9u); // the reply of 109 carries the status and an id word

    raw_client c(sim.runtime_dir());
    ASSERT_EQ(c.control({{"op", "fault_clear"}, {"opcode", 109}})["ok"], true);
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), 0x40190102u) << "the faulted create made no VSAN";
    EXPECT_EQ(vsan_create(lib, 10, "ten", 0), VSAN_OK) << "count=1 is used up";
    EXPECT_EQ(vsan_name_to_id(lib, "ten", &id), VSAN_OK);
    EXPECT_EQ(id, 10u);

    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0]["fault"], "status=0x40190105");
    EXPECT_EQ(calls[0]["status"], refusal);
}

TEST(Faults, NoReplyWithATimeoutIsAReceiveError)
{
    ASSERT_EQ(setenv("VSAN_TIMEOUT_MS", "200", 1), 0);
    simulator sim({.seed = seed, .args = {"--fault", "108:no_reply"}});
    uint32_t state = 0;
    EXPECT_EQ(get_vsan_state(lib, 5, &state), VSAN_ERR_RECV);

    raw_client c(sim.runtime_dir());
    auto calls = c.control({{"op", "log"}})["calls"];
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0]["status"].is_null());
    EXPECT_EQ(calls[0]["fault"], "no_reply");
}

TEST(Faults, ClosedConnectionIsAReceiveErrorAndOthersAreServed)
{
    simulator sim({.seed = seed, .args = {"--fault", "111:close"}});
    EXPECT_EQ(vsan_remove(lib, 5), VSAN_ERR_RECV);
    raw_client c(sim.runtime_dir());
    EXPECT_EQ(c.control({{"op", "faults"}})["ok"], true);
    json dump = c.control({{"op", "dump"}});
    ASSERT_EQ(dump["state"]["vsans"].size(), 1u) << "the closed-on request removed nothing";
}

std::atomic<int> interrupts{0};
void on_signal(int)
{
    interrupts.fetch_add(1);
}

TEST(Faults, SignalDuringTheWaitIsRetriedAndTheRequestCompletes)
{
    simulator sim({.seed = seed, .args = {"--fault", "108:delay_ms=300"}});
    struct sigaction sa{};
    sa.sa_handler = on_signal; // no SA_RESTART: the wait is interrupted
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);

    pthread_t waiter = pthread_self();
    std::thread signaller([&] {
        raw_client c(sim.runtime_dir(), "signaller");
        if (e2e::wait_logged(c, 108)) // the request is out; its reply is 300 ms away
            pthread_kill(waiter, SIGUSR1);
    });
    uint32_t state = 0xdead;
    uint32_t status = get_vsan_state(lib, 5, &state);
    signaller.join();
    EXPECT_EQ(status, VSAN_OK);
    EXPECT_NE(state, 0xdeadu);
    EXPECT_EQ(interrupts.load(), 1);
}

TEST(Faults, DelayedReplyHoldsUpNoOtherClient)
{
    simulator sim({.seed = seed});
    set_fault(sim.runtime_dir(), {{"opcode", 108}, {"delay_ms", 60000}});
    raw_client slow(sim.runtime_dir(), "slow");
    slow.send(vsan::host::kind::request, 108, 1, {0, 0, 0, 5});
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(lib, "five", &id), VSAN_OK); // served while 108's reply waits
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(vsan_create(lib, 6, "six", 0), VSAN_OK);
}

TEST(Faults, DelayedCloseEndsTheConnectionLate)
{
    simulator sim({.seed = seed, .args = {"--fault", "111:close,delay_ms=50"}});
    raw_client c(sim.runtime_dir());
    c.send(vsan::host::kind::request, 111, 1, {0, 0, 0, 5});
    EXPECT_FALSE(c.recv()) << "closed, not answered";
}

} // namespace
