// A call of the log with the storage of what it points to.
#pragma once

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "vsan_sim_testing.h"

namespace vsan::sim::kit {

struct call_storage : vsan_sim_call {
    nlohmann::json entry;
    nlohmann::json arg_values;
    std::string args_text;
    std::string entry_text;
    std::deque<std::string> texts;
};

// Fills c from a call-log entry (its pointers into c's own storage).
void fill_call(call_storage &c, const nlohmann::json &entry, uint64_t index);

} // namespace vsan::sim::kit
