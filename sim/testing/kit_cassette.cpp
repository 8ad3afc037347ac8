// Answers from a capture: the control requests answers_load and answers_clear.
#include <climits>
#include <cstdlib>
#include <string>

#include "kit.hpp"

using namespace vsan::sim::kit;
using nlohmann::json;

extern "C" {

int vsan_sim_play(vsan_sim *sim, const char *path, int strict, uint32_t status)
{
    if (!path)
        return fail("vsan_sim_play: a path is needed");
    try {
        // The simulator opens it from its own working directory.
        char *absolute = realpath(path, nullptr);
        json request = {{"op", "answers_load"}, {"path", absolute ? absolute : path}, {"strict", strict != 0}};
        std::free(absolute);
        if (status != 0)
            request["status"] = status;
        return control_ok(sim, request);
    } catch (const std::exception &e) {
        return fail(std::string("vsan_sim_play: ") + e.what());
    }
}

int vsan_sim_stop_playing(vsan_sim *sim)
{
    try {
        return control_ok(sim, {{"op", "answers_clear"}});
    } catch (const std::exception &e) {
        return fail(std::string("vsan_sim_stop_playing: ") + e.what());
    }
}

} // extern "C"
