// vsan::sim::testing::simulator: a private vsan-simd for the length of a
// test (see vsan_sim_testing.h).
//
//     vsan::sim::testing::simulator sim({.seed = R"({"vsans": [...]})"});
//     uint32_t s = mts_bind(...);   // talks to sim
//
// In the project's own build, the vsan-simd of the same build is used.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vsan_sim_testing.h"

namespace vsan::sim::testing {

struct options {
    std::string seed;              // "" for an empty database, JSON text, or a seed file's path
    std::vector<std::string> args; // further vsan-simd arguments
#ifdef VSAN_SIMD_PATH
    std::string binary = VSAN_SIMD_PATH;
#else
    std::string binary;            // "" for PATH lookup ($VSAN_SIMD overrides it)
#endif
};

class simulator {
public:
    explicit simulator(const options &o = {})
    {
        std::vector<const char *> argv;
        for (const auto &a : o.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        vsan_sim_options c{o.seed.empty() ? nullptr : o.seed.c_str(), argv.data(),
                           o.binary.empty() ? nullptr : o.binary.c_str()};
        sim_ = vsan_sim_start_opts(&c);
        if (!sim_)
            throw std::runtime_error(std::string("vsan-simd did not start: ") + std::strerror(errno));
    }
    ~simulator() { stop(); }
    simulator(const simulator &) = delete;
    simulator &operator=(const simulator &) = delete;

    std::string runtime_dir() const { return sim_ ? vsan_sim_runtime_dir(sim_) : ""; }
    int pid() const { return sim_ ? vsan_sim_pid(sim_) : 0; }
    // Signals the simulator and waits for it; its exit status.
    int kill(int sig) { return sim_ ? vsan_sim_kill(sim_, sig) : -1; }
    // Stops it and removes its directory; its exit status (-1 when already stopped).
    int stop()
    {
        int status = sim_ ? vsan_sim_stop(sim_) : -1;
        sim_ = nullptr;
        return status;
    }

private:
    vsan_sim *sim_ = nullptr;
};

} // namespace vsan::sim::testing
