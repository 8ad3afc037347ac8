// The state file across restarts and crashes: every acknowledged change is
// there when the next simulator starts on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

e2e::bytes hex(const std::string &h)
{
    e2e::bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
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

// The first start on a full disk (a small tmpfs) makes no file at all, and
// a later start on the same directory is not hindered by anything left.
TEST(State, AFullDiskAtTheFirstStartLeavesNoFile)
{
    e2e::scratch_dir scratch;
    std::string disk = scratch.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct unmount {
        std::string dir;
        ~unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount_at_end{disk};
    std::string state = disk + "/state.db";
    {
        e2e::simd_process sim({"--seed", VSAN_EXAMPLE_SEED, "--state", state, "--runtime-dir", scratch.file("run")});
        EXPECT_EQ(sim.wait(), 1);
        EXPECT_EQ(sim.err(), "vsan-simd: " + state + ": create: the disk is full; no file was made\n");
    }
    DIR *d = opendir(disk.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> left;
    while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            left.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(left.empty()) << left.front();
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=1m,mode=0700"), 0);
    simulator sim({.seed = VSAN_EXAMPLE_SEED, .args = {"--state", state}});
    EXPECT_FALSE(dump(sim)["vsans"].empty());
}

// What `dump` answers over the control socket seeds a new run with the
// same bytes, names that are not UTF-8 included.
TEST(State, ADumpSeedsANewRunWithTheSameNames)
{
    e2e::scratch_dir scratch;
    json first;
    {
        simulator sim({.seed = R"({"vsans": [{"id": 1, "name": "plain"}]})"});
        raw_client c(sim.runtime_dir());
        ASSERT_EQ(c.request(110, hex("000000150000000000000002fffe00")), e2e::bytes(4, 0)); // create 21 "\xff\xfe"
        first = dump(sim);
    }
    EXPECT_EQ(first["vsans"][0]["name"], "plain");
    EXPECT_EQ(first["vsans"][1]["name"], json::parse(R"({"hex": "fffe"})"));
    std::string seed = scratch.file("seed.json");
    {
        std::ofstream out(seed);
        out << first.dump();
    }
    simulator again({.seed = seed});
    EXPECT_EQ(dump(again), first);
    raw_client c(again.runtime_dir());
    EXPECT_EQ(c.request(109, hex("00000002fffe00")), hex("0000000000000015")); // name to id finds 21
}

TEST(State, ASecondSimulatorOnTheFileIsToldItIsInUse)
{
    e2e::scratch_dir scratch;
    std::string state = scratch.file("state.db");
    simulator first({.args = {"--state", state}});
    e2e::simd_process second({"--state", state, "--runtime-dir", scratch.file("run")});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.err(), "vsan-simd: " + state + ": open: the state file is in use by another vsan-simd\n");
    EXPECT_FALSE(dump(first)["vsans"].is_null()); // the first goes on
}

// A change is on disk before its reply goes out: between the request and
// its reply the state file (its WAL) is flushed, as a preloaded shim sees it.
TEST(State, AChangeIsFlushedBeforeItsReply)
{
    e2e::scratch_dir scratch;
    std::string state = scratch.file("state.db"), trace = scratch.file("trace");
    setenv("LD_PRELOAD", VSAN_SYNC_TRACE_LIB, 1);
    setenv("VSAN_SYNC_TRACE", trace.c_str(), 1);
    setenv("VSAN_SYNC_PATH", state.c_str(), 1);
    // The shim comes before the sanitizer's runtime, when there is one.
    const char *asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    simulator sim({.args = {"--state", state}});
    unsetenv("LD_PRELOAD");
    raw_client c(sim.runtime_dir());
    const std::pair<uint32_t, const char *> changes[] = {
        {110, "0000001400000000000000047765737400"},   // create 20 "west"
        {105, "0000001400000001000000050000000200aa"}, // VSAN 20: set 5
        {111, "00000014"},                             // remove 20
    };
    for (const auto &[opcode, payload] : changes) {
        size_t before = e2e::read_file(trace).size();
        e2e::bytes reply = c.request(opcode, hex(payload));
        ASSERT_GE(reply.size(), 4u);
        EXPECT_EQ(reply[0] | reply[1] | reply[2] | reply[3], 0) << opcode;
        std::string events = e2e::read_file(trace).substr(before);
        size_t reply_sent = events.find('R');
        ASSERT_NE(reply_sent, std::string::npos) << opcode << ": the shim saw no reply";
        EXPECT_NE(events.substr(0, reply_sent).find('S'), std::string::npos)
            << opcode << ": the reply went out before the change was flushed (" << events << ")";
    }
}

} // namespace
