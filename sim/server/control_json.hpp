// The JSON of a control request, read strictly: an object whose members
// each appear once (a repeated "op" must not quietly turn a status into a
// reset), every number within what JSON numbers can hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace vsan::sim {

// Parses text into out; "" on success, else why it was refused (out is
// then null): "a control request is one JSON object", "member \"op\"
// appears twice", "the number at byte 12 is too large".  Throws only
// std::bad_alloc.
std::string parse_control_json(std::span<const uint8_t> text, nlohmann::json &out);

} // namespace vsan::sim
