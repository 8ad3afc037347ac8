// The test helper as a client developer uses it: seeds given as text or as
// a file, the environment it sets and clears, and a simulator that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "vsan.h"
#include "vsan_sim_testing.h"
#include "vsan_sim_testing.hpp"

namespace {

using vsan::sim::testing::simulator;

const char *seed = R"({"vsans": [{"id": 3, "name": "three"}]})";

TEST(Helper, SeedAsTextOrFileAndTheEnvironmentItSets)
{
    e2e::scratch_dir scratch;
    std::string seed_file = scratch.file("seed.json");
    {
        // The file is closed before a simulator starts, since fclose is what flushes the seed to
        // disk.
        FILE *f = fopen(seed_file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_GE(fputs(seed, f), 0);
        ASSERT_EQ(fclose(f), 0);
    }
    // Text and path go in through the same seed field, and both rounds must give the same single
    // VSAN.
    for (const std::string &given : {std::string(seed), seed_file}) {
        simulator sim({.seed = given});
        std::string dir = sim.runtime_dir();
        ASSERT_STREQ(getenv("VSAN_RUNTIME_DIR"), dir.c_str());
        e2e::raw_client c(dir);
        auto vsans = c.control({{"op", "dump"}})["state"]["vsans"];
        ASSERT_EQ(vsans.size(), 1u);
        EXPECT_EQ(vsans[0]["name"], "three");
        // Stopped by hand rather than by the destructor, so that the removed directory and the
        // cleared variable can be checked while dir is still in scope.
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_FALSE(e2e::exists(dir));
        EXPECT_EQ(getenv("VSAN_RUNTIME_DIR"), nullptr);
    }
}

TEST(Helper, LibvsanTalksToTheSimulatorItStarted)
{
    simulator sim({.seed = seed});
    uint32_t id = 0;
    EXPECT_EQ(vsan_name_to_id(VSAN_LIB_SESSION, "three", &id), VSAN_OK);
    EXPECT_EQ(id, 3u);
}

TEST(Helper, SimulatorThatCannotStartIsAnError)
{
    const char *bad_args[] = {"--fault", "nonsense", nullptr};
    vsan_sim_options o{nullptr, bad_args, VSAN_SIMD_PATH};
    // Cleared first, so that ECHILD can only come from the call below.
    errno = 0;
    EXPECT_EQ(vsan_sim_start_opts(&o), nullptr);
    EXPECT_EQ(errno, ECHILD);

    vsan_sim_options bad_seed{"{\"vsans\": 5}", nullptr, VSAN_SIMD_PATH};
    EXPECT_EQ(vsan_sim_start_opts(&bad_seed), nullptr);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(getenv("VSAN_RUNTIME_DIR"), nullptr);

    ASSERT_EQ(setenv("VSAN_SIMD", "/nonexistent/vsan-simd", 1), 0); // wins over the options
    vsan_sim_options good{nullptr, nullptr, VSAN_SIMD_PATH};
    EXPECT_EQ(vsan_sim_start_opts(&good), nullptr);
    // ENOENT tells a program that could not be found from one that started and then gave up, which
    // is ECHILD above.
    EXPECT_EQ(errno, ENOENT);
    // The C++ wrapper turns the null handle of the C call into an exception.
    EXPECT_THROW(simulator(), std::runtime_error);
}

TEST(Helper, KillThenStopReportsHowItEnded)
{
    vsan_sim_options o{nullptr, nullptr, VSAN_SIMD_PATH};
    vsan_sim *sim = vsan_sim_start_opts(&o);
    ASSERT_NE(sim, nullptr);
    EXPECT_GT(vsan_sim_pid(sim), 0);
    // A death by signal is reported as 128 plus its number, so SIGKILL, 9, gives 137.
    EXPECT_EQ(vsan_sim_kill(sim, SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(vsan_sim_pid(sim), 0);
    // Copied into a string because the path is needed after the stop.
    std::string dir = vsan_sim_runtime_dir(sim);
    EXPECT_TRUE(e2e::exists(dir)) << "kept until stop, for a test to look at";
    // The stop after a kill repeats the recorded end instead of reporting 0.
    EXPECT_EQ(vsan_sim_stop(sim), 128 + SIGKILL);
    EXPECT_FALSE(e2e::exists(dir));
}

TEST(Helper, SimulatorEndsWithATestThatDies)
{
    // The pipe brings the simulator's pid out of the child, as an exit status is too narrow to
    // hold one. An int fits in the pipe's buffer, so the child can write it before anyone reads.
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    int rc = e2e::in_child([&] {
        simulator sim;
        int pid = sim.pid();
        if (write(pids[1], &pid, sizeof pid) != sizeof pid)
            return 1;
        _exit(9); // no destructor runs: as a test killed by a timeout
    });
    EXPECT_EQ(rc, 9);
    int pid = 0;
    ASSERT_EQ(read(pids[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(pids[0]);
    close(pids[1]);
    // The simulator was started by the child, so this process cannot wait for it with waitpid. A
    // pidfd can be polled by a process that is not the parent, and it turns readable when the
    // process ends.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return; // already gone (and reaped)
    pollfd p{pidfd, POLLIN, 0};
    bool ended = poll(&p, 1, 10000) == 1;
    EXPECT_TRUE(ended) << "vsan-simd " << pid << " outlived its test";
    // A survivor is killed here so that a failed test leaves no simulator running.
    if (!ended)
        kill(pid, SIGKILL);
    close(pidfd);
}

} // namespace
