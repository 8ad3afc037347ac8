// One connection of a session to the manager of one VDC.
#pragma once

#include <string>

namespace vsan::host {

struct connection {
    int fd = -1;
    unsigned vdc = 0;
    bool dead = false; // closed by the peer or failed; never used again

    connection() = default;
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
    ~connection();
};

// Connects to the socket at path and says hello with name, waiting up to
// timeout_ms (< 0: no limit) for the manager's answer.  0 with the
// connected descriptor in fd; ECONNREFUSED when no manager listens there,
// EACCES when the manager refuses this peer, ETIMEDOUT, ECONNRESET, EBADMSG
// for an answer that is not one, or another errno.
int open_manager_connection(const std::string &path, const std::string &name, uint32_t token,
                            int timeout_ms, int &fd) noexcept;

// Milliseconds left until deadline_ms (a CLOCK_MONOTONIC time), for poll:
// -1 when there is no deadline (deadline_ms < 0), never below 0.
int remaining_ms(long long deadline_ms) noexcept;
// The deadline of a wait of timeout_ms from now (-1 for none).
long long deadline_after(int timeout_ms) noexcept;

} // namespace vsan::host
