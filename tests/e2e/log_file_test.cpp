// The --log file on a full disk: every line is written whole or counted as
// lost, the loss is said once on stderr and the control verb "status"
// tells how many.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <sys/mount.h>
#include <sys/stat.h>

#include "e2e_support.hpp"

namespace {

using e2e::raw_client;
using nlohmann::json;

// name_to_id of a name that no VSAN has: a request that changes nothing.
void ask(raw_client &c, int n)
{
    const e2e::bytes payload{'n', 'o', 'b', 'o', 'd', 'y', '-', 'h', 'e', 'r', 'e', 0};
    for (int i = 0; i < n; ++i)
        c.request(109, payload);
}

TEST(LogFile, AFullDiskIsSaidOnceAndCounted)
{
    e2e::scratch_dir scratch;
    e2e::simd_process sim({"--log", "/dev/full", "--runtime-dir", scratch.file("run")});
    ASSERT_FALSE(sim.ready_line().empty()) << sim.err();
    raw_client c(scratch.file("run"));
    json status = c.control({{"op", "status"}});
    EXPECT_EQ(status["log_lost"], 0);
    EXPECT_FALSE(status.contains("log_error"));
    ask(c, 3);
    status = c.control({{"op", "status"}});
    EXPECT_EQ(status["log_lost"], 3);
    EXPECT_EQ(status["log_error"], "No space left on device");
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.err(), "vsan-simd: /dev/full: the call log cannot be written (No space left on device); lines are "
                         "lost from here on\n");
}

// On a disk that fills up part way, the file holds whole lines only, and
// the lines in it and the lines lost are every call.
TEST(LogFile, WhatFitsIsWholeLinesAndTheRestIsCounted)
{
    e2e::scratch_dir scratch;
    std::string disk = scratch.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct unmount {
        std::string dir;
        ~unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount_at_end{disk};
    std::string log = disk + "/calls.log";
    e2e::simd_process sim({"--log", log, "--runtime-dir", scratch.file("run")});
    ASSERT_FALSE(sim.ready_line().empty()) << sim.err();
    raw_client c(scratch.file("run"));
    constexpr int calls = 100;
    ask(c, calls);
    uint64_t lost = c.control({{"op", "status"}})["log_lost"].get<uint64_t>();
    EXPECT_GT(lost, 0u);
    std::istringstream lines(e2e::read_file(log));
    uint64_t whole = 0;
    for (std::string line; std::getline(lines, line); ++whole)
        EXPECT_EQ(json::parse(line)["opcode"], 109) << line;
    EXPECT_EQ(e2e::read_file(log).back(), '\n');
    EXPECT_EQ(whole + lost, static_cast<uint64_t>(calls));
}

} // namespace
