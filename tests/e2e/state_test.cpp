// The state file across restarts and crashes: every acknowledged change is
// there when the next simulator starts on it.
#include <gtest/gtest.h>

#include <set>

#include <signal.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_sim_testing.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;
using vsan::sim::testing::simulator;

constexpr uint32_t lib = VSAN_LIB_SESSION;

// Deriving the name from the id lets a check after the restart compute what to expect.
std::string name_of(uint32_t id)
{
    return "w" + std::to_string(id);
}

// Uses a raw client, so the test process opens no library session of its own that a later child
// would inherit.
json dump(const simulator &sim)
{
    raw_client c(sim.runtime_dir());
    return c.control({{"op", "dump"}})["state"];
}

// Each simulator is talked to from a child process, whose library session
// is bound to that simulator.
TEST(State, RestartKeepsEveryAcknowledgedChange)
{
    e2e::scratch_dir scratch;
    std::string state = scratch.file("state.db");
    json before;
    {
        simulator first({.args = {"--state", state}});
        int rc = e2e::in_child([] {
            for (uint32_t id = 1; id <= 20; ++id)
                if (vsan_create(lib, id, name_of(id).c_str(), id) != VSAN_OK)
                    return 2;
            // Removes 2, 6, 10, 14 and 18, which leaves 15 of the 20.
            for (uint32_t id = 2; id <= 20; id += 4)
                if (vsan_remove(lib, id) != VSAN_OK)
                    return 3;
            return 0;
        });
        ASSERT_EQ(rc, 0);
        // Taken before the scope ends and the first simulator goes, as the reference for the
        // second.
        before = dump(first);
        ASSERT_EQ(before["vsans"].size(), 15u);
    }
    simulator second({.args = {"--state", state}});
    EXPECT_EQ(dump(second), before);
    int rc = e2e::in_child([] {
        for (uint32_t id = 1; id <= 20; ++id) {
            uint32_t found = 0;
            uint32_t status = vsan_name_to_id(lib, name_of(id).c_str(), &found);
            // The same ids as in the removal loop: their names must no longer resolve, the others
            // must give their id back.
            bool removed = id % 4 == 2;
            if (removed ? status == VSAN_OK : status != VSAN_OK || found != id)
                return 10 + static_cast<int>(id);
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The writer reports an id through the pipe only after its create returned VSAN_OK, so every id
// read here was acknowledged and has to survive the kill.
TEST(State, KillDuringWritesLeavesALoadableFileWithEveryAcknowledgedChange)
{
    e2e::scratch_dir scratch;
    std::string state = scratch.file("state.db");
    std::set<uint32_t> acknowledged;
    {
        simulator sim({.args = {"--state", state}});
        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        pid_t writer = e2e::start_child([&] {
            close(acks[0]);
            for (uint32_t id = 1; id <= 4094; ++id) {
                if (vsan_create(lib, id, name_of(id).c_str(), 0) != VSAN_OK)
                    return 0; // the simulator is gone
                if (write(acks[1], &id, sizeof id) != sizeof id)
                    return 2;
            }
            return 0;
        });
        // If the parent kept its write end open, the last read loop would never see the end of the
        // pipe.
        close(acks[1]);
        uint32_t id;
        while (acknowledged.size() < 200 && read(acks[0], &id, sizeof id) == sizeof id)
            acknowledged.insert(id);
        sim.kill(SIGKILL); // in the middle of the writer's stream of changes
        // Waiting before the pipe is drained cannot block the writer: 4094 ids take 16,376 bytes,
        // less than the 65,536 a Linux pipe holds by default.
        e2e::wait_child(writer);
        // Collects the ids acknowledged between the 200th and the kill.
        while (read(acks[0], &id, sizeof id) == sizeof id)
            acknowledged.insert(id);
        close(acks[0]);
        ASSERT_GE(acknowledged.size(), 200u);
    }
    simulator next({.args = {"--state", state}});
    json vsans = dump(next)["vsans"];
    std::set<uint32_t> present;
    for (const auto &v : vsans)
        present.insert(v["id"].get<uint32_t>());
    for (uint32_t id : acknowledged)
        EXPECT_TRUE(present.count(id)) << "acknowledged VSAN " << id << " is lost";
    // The writer makes one change at a time, so at most one can be saved without its
    // acknowledgement having arrived.
    EXPECT_LE(present.size(), acknowledged.size() + 1) << "at most the change in flight is extra";
}

} // namespace
