// What libvsan-capture.so costs: the name-to-id round trip of a process
// that records every call (LD_PRELOAD, VSAN_CAPTURE) against the same round
// trip without it, timed in alternating blocks.  The recording process is
// this binary run anew with the library preloaded (a preload is taken only
// when a program starts), on the same CPU as this one, against the same
// vsan-simd; it times its own blocks and counts its own allocations, so the
// pipe that tells it to run costs neither side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/alloc_count.hpp"
#include "support/cpus.hpp"
#include "support/fresh.hpp"
#include "support/main.hpp"
#include "support/shapes.hpp"
#include "support/sim_env.hpp"
#include "vsan.h"

// Declared by hand because POSIX leaves that to the program; the child's environment is built from
// it.
extern char **environ;

namespace {

constexpr uint32_t kBlock = 64;
using clock_type = std::chrono::steady_clock;

struct block_result {
    uint64_t ns = 0;
    uint64_t allocations = 0;
    bool ok = true;
};

// Times and counts each round trip separately and sums them, so the loop's own work stays out. A
// failure doesn't stop the block: ok turns false and stays so.
block_result run_block(uint32_t n)
{
    block_result r;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t before = bench::allocations();
        auto t0 = clock_type::now();
        // The request stands left of && so that it still runs after an earlier failure; the other
        // way round, the rest of the block would be skipped.
        r.ok = bench::library_request(VSAN_LIB_SESSION, bench::kNameToId) && r.ok;
        r.ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - t0).count());
        r.allocations += bench::allocations() - before;
    }
    return r;
}

// The recording side: "N" on stdin runs a block of N round trips and answers
// "ns allocations ok"; end of input ends it.
double recording_client(const std::vector<std::string> &)
{
    bench::pin_self(bench::client_cpu(0));
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        block_result r = run_block(static_cast<uint32_t>(std::strtoul(line, nullptr, 10)));
        (void)std::printf("%llu %llu %d\n", static_cast<unsigned long long>(r.ns),
                    static_cast<unsigned long long>(r.allocations), r.ok ? 1 : 0);
        (void)std::fflush(stdout);
    }
    return 0;
}

// Runs before main; the name must match the --measure argument that recording_process passes.
const bool registered = bench::register_measurement("recording_client", &recording_client);

class recording_process {
public:
    recording_process()
    {
        const char *tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp ? tmp : "/tmp") + "/vsan-capture-bench-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        std::vector<std::string> env_text;
        // The second prefix has no "=", so it drops VSAN_CAPTURE_LIMIT as well as VSAN_CAPTURE;
        // the values appended below then have no inherited duplicates.
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "VSAN_CAPTURE", 12) != 0)
                env_text.emplace_back(*e);
        env_text.push_back(std::string("LD_PRELOAD=") + VSAN_CAPTURE_LIB);
        env_text.push_back("VSAN_CAPTURE=" + dir_ + "/bench.pcapng");
        env_text.push_back("VSAN_CAPTURE_LIMIT=64M,rotate=1"); // a bounded disk, recording all along
        // These pointers reach into env_text's strings, so env_text must not grow from here on.
        std::vector<char *> envp;
        envp.reserve(env_text.size() + 1);
        for (auto &s : env_text)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", name = "--measure=recording_client";
        char *argv[] = {self.data(), name.data(), nullptr};
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write
        // end of its own stdin, it would never see end of input. The copies that dup2 makes on 0
        // and 1 don't carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawn(&pid_, self.c_str(), &fa, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the child's ends closed here, a child that exits shows up as end of file in block()
        // rather than an endless wait.
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~recording_process()
    {
        // Closing this stream ends the child's fgets loop, so it must come before waitpid, which
        // would otherwise never return. The files go after the child has ended, and the directory
        // last, since rmdir takes only an empty one.
        if (to_)
            (void)std::fclose(to_);
        if (from_)
            (void)std::fclose(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        for (const char *f : {"/bench.pcapng", "/bench.pcapng.old1"})
            unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    recording_process(const recording_process &) = delete;
    recording_process &operator=(const recording_process &) = delete;

    // Blocks until the child answers. The figures are the child's own, so the wait on the pipe
    // isn't in them; a failed write or a short answer returns ok as false.
    block_result block(uint32_t n)
    {
        block_result r;
        r.ok = false;
        if (!to_ || !from_ || std::fprintf(to_, "%u\n", n) < 0 || std::fflush(to_) != 0)
            return r;
        unsigned long long ns = 0, allocations = 0;
        int ok = 0;
        if (std::fscanf(from_, "%llu %llu %d", &ns, &allocations, &ok) != 3)
            return r;
        return {ns, allocations, ok == 1};
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
};

void captured_round_trip(benchmark::State &state)
{
    // Static, since the benchmark library may call this function several times while it settles
    // the iteration count. Destruction runs in reverse, so the recording process ends before the
    // simulator.
    static bench::sim_env sim(bench::round_trip_seed());
    static recording_process recording;
    // Also a warm-up outside the totals: one request here, 256 in the child.
    if (!bench::library_request(VSAN_LIB_SESSION, bench::kNameToId) || !recording.block(kBlock * 4).ok) {
        state.SkipWithError("the request failed");
        return;
    }
    block_result on_total, off_total;
    uint64_t blocks = 0;
    for (auto _ : state) {
        block_result off, on;
        if (blocks % 2 == 0) {
            off = run_block(kBlock);
            on = recording.block(kBlock);
        } else {
            on = recording.block(kBlock);
            off = run_block(kBlock);
        }
        if (!on.ok || !off.ok) {
            state.SkipWithError("a request failed");
            return;
        }
        on_total.ns += on.ns;
        on_total.allocations += on.allocations;
        off_total.ns += off.ns;
        off_total.allocations += off.allocations;
        blocks++;
        // One iteration is a recorded block of 64 round trips, so the reported time is per block,
        // while the counters below are per request.
        state.SetIterationTime(static_cast<double>(on.ns) * 1e-9);
    }
    if (blocks == 0)
        return;
    // For example, 100 blocks make 6,400 requests; 64,000,000 ns in total is then 0.00001 s each.
    const double requests = static_cast<double>(blocks * kBlock);
    const double mine = static_cast<double>(on_total.ns) * 1e-9 / requests;
    const double floor = static_cast<double>(off_total.ns) * 1e-9 / requests;
    state.counters["mine"] = mine;
    state.counters["floor"] = floor;
    state.counters["ratio"] = mine / floor;
    if (bench::allocations_counted()) {
        state.counters["allocations"] = static_cast<double>(on_total.allocations) / requests;
        state.counters["floor_allocations"] = static_cast<double>(off_total.allocations) / requests;
    }
}

} // namespace

BENCHMARK(captured_round_trip)->Name("capture/name_to_id")->UseManualTime();
