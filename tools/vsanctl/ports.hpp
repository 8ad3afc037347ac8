// Ports as operators name them: fcSLOT/PORT, port-channelN (the rule of
// vsan_host.h), or the interface index as a number; shown by name beside
// the number wherever a port is printed.
#pragma once

#include <cstdint>
#include <string>

#include "output.hpp"

namespace vsanctl {

// The interface index of a port name or number; throws usage_error naming what.
uint32_t parse_port(const std::string &text, const std::string &what = "port");
// "fc1/2", or "" for an index that has no name.
std::string port_name(uint32_t if_index);
// "fc1/2", or the number for an index without a name.
std::string port_label(uint32_t if_index);
// {"port": 16777217, "port_name": "fc1/2" or null}, for the JSON outputs.
json port_members(uint32_t if_index, const std::string &key = "port");

} // namespace vsanctl
