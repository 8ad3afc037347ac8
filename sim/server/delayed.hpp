// A delayed action of the server's timer (delays.cpp): a late reply, a late
// close, taking clients again, the limit of a handler's request or of a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "host/endpoint/frame.hpp"

namespace vsan::sim {

struct delayed {
    uint64_t connection_id = 0;
    bool close = false;                  // close the connection instead of sending
    std::optional<vsan::host::header> h; // the reply, when one is sent
    std::vector<uint8_t> payload;
    std::size_t cost = 0;                // charged to the connection while parked
    uint64_t handler_call = 0; // the limit of this parked request (connection_id: no_connection)
    uint64_t wait_call = 0;    // the limit of this wait_call (connection_id: no_connection)
};

// Delayed actions by due time (CLOCK_MONOTONIC, ns).
using timer_map = std::multimap<uint64_t, delayed>;

// The room of one entry of the timer, taken ahead so that parking an
// action later allocates nothing: a request's late reply is reserved
// before the request is served, so that once its change is made nothing
// can fail.  Throws std::bad_alloc.
using timer_slot = timer_map::node_type;
timer_slot reserve_timer();

} // namespace vsan::sim
