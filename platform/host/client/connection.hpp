// One connection of a session to the manager of one VDC.
#pragma once

#include <cstdint>
#include <string>

#include "client/waits.hpp"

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

// Connects to the socket at path and says hello with name, both within
// plan (its deadline, its interruptions).  0 with the connected (nonblocking)
// descriptor in fd; ECONNREFUSED when no manager listens there, EACCES when
// the manager refuses this peer, ETIMEDOUT, ECANCELED, ECONNRESET, EBADMSG
// for an answer that is not one, or another errno.
int open_manager_connection(const std::string &path, const std::string &name, uint32_t token,
                            const wait_plan &plan, int &fd) noexcept;

} // namespace vsan::host
