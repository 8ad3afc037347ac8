// A private vsan-simd for a benchmark process, started through the
// simulator's test helper and pinned to server_cpu(); this process's host
// platform talks to it (the helper sets VSAN_RUNTIME_DIR).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vsan::sim::testing {
class simulator;
}

namespace bench {

// The seed every round trip runs against: VSAN kVsanId named kVsanName,
// active and of Fibre Channel media, with port 1 in it.
std::string round_trip_seed();

class sim_env {
public:
    explicit sim_env(const std::string &seed, const std::vector<std::string> &args = {});
    ~sim_env();
    sim_env(const sim_env &) = delete;
    sim_env &operator=(const sim_env &) = delete;

    int pid() const;
    std::string runtime_dir() const;

private:
    std::unique_ptr<vsan::sim::testing::simulator> sim_;
};

} // namespace bench
