/*
 * Starts a simulator process through the test helper, moves it to the server CPU, and builds the
 * JSON seed that round trips run against.
 */
#include "sim_env.hpp"

#include "cpus.hpp"
#include "shapes.hpp"
#include "vsan_sim_testing.hpp"

namespace bench {

std::string round_trip_seed()
{
    return std::string(R"({"vsans": [{"id": )") + std::to_string(kVsanId) + R"(, "name": ")" + kVsanName +
           R"("}], "ports": [{"port": 1, "vsan": )" + std::to_string(kVsanId) + "}]}";
}

sim_env::sim_env(const std::string &seed, const std::vector<std::string> &args)
    : sim_(std::make_unique<vsan::sim::testing::simulator>(vsan::sim::testing::options{seed, args}))
{
    pin_process(sim_->pid(), server_cpu());
}

// Defined here because deleting through the unique_ptr needs the complete simulator type, which
// the header only forward-declares.
sim_env::~sim_env() = default;

int sim_env::pid() const { return sim_->pid(); }

std::string sim_env::runtime_dir() const { return sim_->runtime_dir(); }

} // namespace bench
