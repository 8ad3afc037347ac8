// The table of bound sessions: handle -> session.
#pragma once

#include <cstdint>
#include <memory>

#include "client/session.hpp"

namespace vsan::host {

// Files s under a new handle (never 0 or 0xFFFFFFFF; not reused while the
// counter has not wrapped) with an interruption slot of its own.  0, or an
// errno value (ENOMEM, or eventfd's).
int add_session(std::shared_ptr<session> s, uint32_t &handle);
// The session of handle, or null.
std::shared_ptr<session> find_session(uint32_t handle);
// Takes the session of handle out of the table; null when there is none.
std::shared_ptr<session> remove_session(uint32_t handle);

} // namespace vsan::host
