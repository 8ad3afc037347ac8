// What the typed calls share: the reason of the last failure, the control
// exchange as JSON values, and matchers as the control verbs take them.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vsan_sim_testing.h"

namespace vsan::sim::kit {

using nlohmann::json;

// Keeps why for vsan_sim_last_error; returns -1.
int fail(const std::string &why);
// The answer to request; nullopt (the reason kept) when it cannot be had or
// says "ok": false.
std::optional<json> control(vsan_sim *sim, const json &request);
// As control, for requests answered {"ok": true} alone: 0 or -1.
int control_ok(vsan_sim *sim, const json &request);
// An object of argument name -> matcher; equal_only for faults and waits.
// Throws std::invalid_argument for a bad one.
json matchers(const vsan_sim_arg *args, std::size_t count, bool equal_only);
// Runs body, turning an exception into a failure of its own.
template <class Body>
int guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
// An answer object ({"action": ...}) of the control verbs.  Throws std::invalid_argument.
json answer_json(const vsan_sim_answer &a, bool with_delay);

} // namespace vsan::sim::kit
