// A captured request's arguments as the simulator's call log shows them
// ({"name": "east"}), read by the simulator's own parsers: the same view of
// a request in a capture as in `vsanctl sim log`.
#pragma once

#include <cstdint>
#include <string>

#include "output.hpp"

namespace vsanctl {

// The arguments of the request with opcode, or null with a sentence in
// *error for a payload its parser refuses or an opcode of no request.
json request_args(uint32_t opcode, const uint8_t *payload, uint32_t size, std::string &error);

} // namespace vsanctl
