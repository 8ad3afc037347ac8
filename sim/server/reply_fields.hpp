// Replies built from named fields with the simulator's own encoders, for
// an expectation's or a handler's "reply" answer: {"vsan": 10} for
// name_to_id, {"state": 2} for state, ... (docs/simulator.md,
// "Expectations").  A test never hand-builds reply bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsan::sim {

// The reply of opcode from fields.  Throws std::invalid_argument naming a
// field that is unknown or of the wrong type, or a request without such
// fields.
std::vector<uint8_t> reply_from_fields(uint32_t opcode, const nlohmann::json &fields);

// The status word a reply of opcode carries where its layout has one (117
// has the port value first; 134 has none), for the call log.
std::optional<uint32_t> reply_status(uint32_t opcode, std::span<const uint8_t> reply);

} // namespace vsan::sim
